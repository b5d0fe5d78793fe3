// syslog-ng-ctl stats output of a test daemon, as syslog-ng 3.38 printed it
// (shortened), for the tests that read statistics.
#ifndef TAVO_TESTS_SUPPORT_STATS_SAMPLES_H
#define TAVO_TESTS_SUPPORT_STATS_SAMPLES_H

namespace tavo::testing {

// The test message was written to the server (the bsd driver).
inline constexpr char kWrittenStats[] =
    "SourceName;SourceId;SourceInstance;State;Type;Number\n"
    "source;s_tavo_test;;a;processed;1\n"
    "dst.network;d_tavo_internet#0;tcp,127.0.0.1:34567;a;eps_last_24h;0\n"
    "destination;d_tavo_internet;;a;processed;1\n"
    "global;scratch_buffers_count;;a;queued;1\n"
    "center;;queued;a;processed;1\n"
    "dst.network;d_tavo_internet#0;tcp,127.0.0.1:34567;a;dropped;0\n"
    "dst.network;d_tavo_internet#0;tcp,127.0.0.1:34567;a;processed;1\n"
    "dst.network;d_tavo_internet#0;tcp,127.0.0.1:34567;a;queued;0\n"
    "dst.network;d_tavo_internet#0;tcp,127.0.0.1:34567;a;memory_usage;0\n"
    "dst.network;d_tavo_internet#0;tcp,127.0.0.1:34567;a;written;1\n"
    "src.unix-stream;s_tavo_test#0;unix-stream,anonymous;a;processed;1\n";

// The test message never reached the server (the ietf driver).
inline constexpr char kQueuedStats[] =
    "SourceName;SourceId;SourceInstance;State;Type;Number\n"
    "destination;d_tavo_internet;;a;processed;1\n"
    "dst.syslog;d_tavo_internet#0;tcp,127.0.0.1:34568;a;dropped;0\n"
    "dst.syslog;d_tavo_internet#0;tcp,127.0.0.1:34568;a;processed;1\n"
    "dst.syslog;d_tavo_internet#0;tcp,127.0.0.1:34568;a;queued;1\n"
    "dst.syslog;d_tavo_internet#0;tcp,127.0.0.1:34568;a;written;0\n";

}  // namespace tavo::testing

#endif  // TAVO_TESTS_SUPPORT_STATS_SAMPLES_H
