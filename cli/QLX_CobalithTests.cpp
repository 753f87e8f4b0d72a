// Diagnostic commands of the utility (command table entries "test_rtf" to
// "compare"). Each handler has the whole application object at hand: the
// options (m_Params), both configurations, the debug flag (the start mode of
// the suites) and ConnectServer. A handler that connects deletes the
// interface before it returns; 1 is success (exit 0), 0 failure (exit 1).
//
// Until the suites land, every handler says that it is not available.
#include <cstdio>

#include "cli/QLX_Cobalith.h"

namespace {

int NotAvailable(const char *keyword)
{
    std::printf("The diagnostic command \"%s\" is not available in this build.\n", keyword);
    return 0;
}

} // namespace

int QLX_Cobalith::TestRtf() { return NotAvailable("test_rtf"); }
int QLX_Cobalith::TestRtd() { return NotAvailable("test_rtd"); }
int QLX_Cobalith::TestRtx() { return NotAvailable("test_rtx"); }
int QLX_Cobalith::TestFsd() { return NotAvailable("test_fsd"); }
int QLX_Cobalith::TestSts() { return NotAvailable("test_sts"); }
int QLX_Cobalith::TestRfs() { return NotAvailable("test_rfs"); }
int QLX_Cobalith::TestAes() { return NotAvailable("test_aes"); }
int QLX_Cobalith::TestAes2() { return NotAvailable("test_aes2"); }
int QLX_Cobalith::TestParseDir() { return NotAvailable("test_parse_dir"); }
int QLX_Cobalith::TestFileSig() { return NotAvailable("test_file_sig"); }
int QLX_Cobalith::TestDownloadFile() { return NotAvailable("test_download_file"); }
int QLX_Cobalith::TestUploadFile() { return NotAvailable("test_upload_file"); }
int QLX_Cobalith::TestNetControl() { return NotAvailable("test_net_control"); }
int QLX_Cobalith::TestDirTransfer() { return NotAvailable("test_dir_transfer"); }
int QLX_Cobalith::Compare() { return NotAvailable("compare"); }
