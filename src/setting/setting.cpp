// The accessors of the settings record: each copies a field out or in, and the
// filter lists also convert to and from their comma text form.
#include <list>
#include <string>
#include <utility>

#include "setting/filter_text.h"
#include "tavosyslogclient.h"

int TavoSyslogSetting::ServiceGet() { return service; }
void TavoSyslogSetting::ServiceSet(int value) { service = value; }

std::string TavoSyslogSetting::ServerGet() { return server; }
void TavoSyslogSetting::ServerSet(std::string value) { server = std::move(value); }

int TavoSyslogSetting::PortGet() { return port; }
void TavoSyslogSetting::PortSet(int value) { port = value; }

int TavoSyslogSetting::TransModeGet() { return transMode; }
void TavoSyslogSetting::TransModeSet(int value) { transMode = value; }

int TavoSyslogSetting::SSLGet() { return ssl; }
void TavoSyslogSetting::SSLSet(int value) { ssl = value; }

int TavoSyslogSetting::FormatGet() { return format; }
void TavoSyslogSetting::FormatSet(int value) { format = value; }

std::string TavoSyslogSetting::CertPathGet() { return certPath; }
void TavoSyslogSetting::CertPathSet(std::string value) { certPath = std::move(value); }

std::list<std::string> TavoSyslogSetting::FacilityFilterGet() { return facilityFilter; }
void TavoSyslogSetting::FacilityFilterSet(std::list<std::string> value) {
  facilityFilter = std::move(value);
}
std::string TavoSyslogSetting::FacilityStrGet() { return tavo::FilterToText(facilityFilter); }
void TavoSyslogSetting::FacilityStrSet(std::string facilities) {
  // Split into a new list first, so a failed allocation leaves the filter as it was.
  facilityFilter = tavo::FilterFromText(facilities);
}

std::list<std::string> TavoSyslogSetting::SeverityFilterGet() { return severityFilter; }
void TavoSyslogSetting::SeverityFilterSet(std::list<std::string> value) {
  severityFilter = std::move(value);
}
std::string TavoSyslogSetting::SeverityStrGet() { return tavo::FilterToText(severityFilter); }
void TavoSyslogSetting::SeverityStrSet(std::string severities) {
  severityFilter = tavo::FilterFromText(severities);
}
