// All nine fields of a settings record as one comparable value, read through
// the getters, so a test can say "the record is exactly this".
#ifndef TAVO_TESTS_RECORD_FIELDS_H
#define TAVO_TESTS_RECORD_FIELDS_H

#include <list>
#include <ostream>
#include <string>
#include <utility>

#include "tavosyslogclient.h"

namespace tavo::testing {

// A field added here also belongs in the comparison, both conversions and the printer; left out of
// operator==, it would let different records pass as equal.
struct RecordFields {
  int service = 0;
  std::string server;
  int port = 0;
  int transMode = 0;
  int ssl = 0;
  int format = 0;
  std::string certPath;
  std::list<std::string> facilityFilter;
  std::list<std::string> severityFilter;

  bool operator==(const RecordFields &other) const {
    return service == other.service && server == other.server && port == other.port &&
           transMode == other.transMode && ssl == other.ssl && format == other.format &&
           certPath == other.certPath && facilityFilter == other.facilityFilter &&
           severityFilter == other.severityFilter;
  }
};

inline RecordFields FieldsOf(TavoSyslogSetting &record) {
  // The values fill the members by position, so they must follow the order of declaration.
  // Swapping two int getters, such as port and ssl, would still compile.
  return {record.ServiceGet(),       record.ServerGet(),
          record.PortGet(),          record.TransModeGet(),
          record.SSLGet(),           record.FormatGet(),
          record.CertPathGet(),      record.FacilityFilterGet(),
          record.SeverityFilterGet()};
}

// The way back from FieldsOf(), through the setters, so a test can write a record down as plain
// values.
inline TavoSyslogSetting RecordOf(const RecordFields &fields) {
  TavoSyslogSetting record;
  record.ServiceSet(fields.service);
  record.ServerSet(fields.server);
  record.PortSet(fields.port);
  record.TransModeSet(fields.transMode);
  record.SSLSet(fields.ssl);
  record.FormatSet(fields.format);
  record.CertPathSet(fields.certPath);
  record.FacilityFilterSet(fields.facilityFilter);
  record.SeverityFilterSet(fields.severityFilter);
  return record;
}

// A list of "a b" and an empty entry prints as ([a b] []), and an empty list as (), so blanks and
// empty entries show in a failure. It has to stand before the record's operator<<, because
// argument-dependent lookup searches only std for these operands.
inline std::ostream &operator<<(std::ostream &out, const std::list<std::string> &list) {
  out << "(";
  const char *space = "";
  for (const std::string &entry : list) {
    out << space << "[" << entry << "]";
    space = " ";
  }
  return out << ")";
}

// GoogleTest finds this through the namespace of RecordFields and prints both records when a
// comparison fails.
inline std::ostream &operator<<(std::ostream &out, const RecordFields &f) {
  return out << "{service " << f.service << ", server [" << f.server << "], port " << f.port
             << ", transMode " << f.transMode << ", ssl " << f.ssl << ", format " << f.format
             << ", certPath [" << f.certPath << "], facilities " << f.facilityFilter
             << ", severities " << f.severityFilter << "}";
}

}  // namespace tavo::testing

#endif  // TAVO_TESTS_RECORD_FIELDS_H
