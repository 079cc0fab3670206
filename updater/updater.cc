#include "updater.h"

#include <ostream>

#include "device_update.h"
#include "signals.h"

namespace updater {

// Definition order is construction order.
FlashConfigLst gcf;
DeviceLst userlist;
CLI cli;
CommandOptions copt;
burnkit_Info_cltn gblCardCltn;

int debug = 1;
int cardcount = 0;
bool bSilent = false;
bool bForce = false;
bool bQuit = false;
std::FILE* gblXMLOut = nullptr;

const char* const burnkit_command = "sasburn";
const char* const firmware_command = "-f";
const char* const gblLogFile = "Component.log";

void trim(std::string& str, char delim) {
    const std::string::size_type first = str.find_first_not_of(delim);
    if (first == std::string::npos) {
        str.clear();
        return;
    }
    const std::string::size_type last = str.find_last_not_of(delim);
    str = str.substr(first, last - first + 1);
}

std::string trim(const std::string& str) {
    std::string text = str;
    trim(text, ' ');
    trim(text, '\t');
    return text;
}

namespace {

constexpr int kReportNotWritten = 8;  // writexml: the report could not be written

// What the controllers of one run came to, so that one failure, or one update
// that needs a power cycle, is never hidden by a later controller's result.
struct RunOutcome {
    int last = 0;             // status of the last controller handled
    bool failed = false;      // a controller's flash failed or its version was unreadable
    bool unreported = false;  // a discovery report could not be written
    bool updated = false;     // a controller was flashed successfully

    void add(int status) {
        last = status;
        if (status == kFlashFailed) failed = true;
        if (status == kReportNotWritten) unreported = true;
        if (status == kUpdated) updated = true;
    }
    int status() const {
        if (failed) return kFlashFailed;
        if (unreported) return kReportNotWritten;
        if (updated) return kUpdated;
        return last;
    }
};

// A controller whose image in flash fails its checksum and whose model
// firmware.cfg does not name: a failure, said and logged.
int refuse_unconfigured_damaged_image(const burnkit_info& record) {
    const std::string text = unreadable_version_text(record) +
                             ", and firmware.cfg names no image for " + record.boardName +
                             "; not updated";
    cli.setLogFirst(gblLogFile, text);
    cli.out() << text << "\n";
    cli.log("%s upgrade failed\n", "Firmware");
    return kFlashFailed;
}

// A signal interrupted the run: say so (in the log too, naming it if no
// controller did yet) and end with 7, since not every controller was handled.
int end_interrupted() {
    const int sig = interrupting_signal();
    if (cli.GetLogFile().empty()) cli.setLogFile(cli.GetLogDirectory() + gblLogFile);
    cli.logAndPrint("Run interrupted by signal %d (%s); no further controller is updated.\n", sig,
                    signal_name(sig));
    return kFlashFailed;
}

int run(int argc, char** argv) {
    if (argc <= 1) {
        copt.Usage();
        return 255;
    }
    debug = copt.parse_arguments(argc, argv);
    if (copt.GetArgError()) {
        copt.Usage();
        return 255;
    }

    do_discovery();
    if (interrupting_signal() != 0) return end_interrupted();
    if (cardcount == 0) return 3;

    // A missing file leaves the list empty: nothing to do. One that cannot be
    // read is an error; its entries are unknown.
    if (copt.GetConfigFileMode() && !gcf.Read() && !gcf.ReadError().empty()) {
        cli.out().flush();
        cli.err() << "updater: cannot read " << gcf.FileName() << ": " << gcf.ReadError()
                  << "; nothing is updated" << std::endl;
        return kFlashFailed;
    }

    bSilent = copt.GetSilentMode();
    bForce = copt.GetForceMode();

    RunOutcome outcome;
    for (int index = 0; index < gblCardCltn.count; ++index) {
        if (interrupting_signal() != 0) return end_interrupted();
        const burnkit_info& record = gblCardCltn.cardInfo[index];
        if (gcf.Get(record.boardName) == nullptr) {
            // Not current, and nothing to flash it with: never "nothing to do".
            if (copt.GetConfigFileMode() && record.imageFailsChecksum)
                outcome.add(refuse_unconfigured_damaged_image(record));
            continue;
        }
        if (copt.GetDiscoveryMode()) {
            outcome.add(writexml(index));
            copt.ClearFlashing();  // a run never both reports and flashes
        }
        if (copt.GetFlashing()) {
            const int status = flash_HBA_device(index);
            outcome.add(status);
            if (debug > 1) cli.log("Device update returns %d\n", status);
            if (bQuit) break;  // "quit": no further controller is asked or flashed
        }
    }
    if (interrupting_signal() != 0) return end_interrupted();
    return outcome.status();
}

}  // namespace

int updater_main(int argc, char** argv) {
    int status;
    try {
        status = run(argc, argv);
    } catch (const ConsoleInputFailure& failure) {
        if (interrupting_signal() != 0) {
            // The wait for the operator's answer was ended by the signal.
            cli.err() << std::endl;
            status = end_interrupted();
        } else {
            cli.out().flush();
            cli.err() << "updater: " << failure.what() << std::endl;
            status = 4;
        }
    }
    cli.out().flush();
    return status;
}

void reset_wrapper_state() {
    gcf.Clean();
    gcf.setFileName("firmware.cfg");
    userlist.Clean();
    cli.reset();
    copt = CommandOptions();
    gblCardCltn = burnkit_Info_cltn();
    debug = 1;
    cardcount = 0;
    bSilent = false;
    bForce = false;
    bQuit = false;
    reset_interruption();
    if (gblXMLOut != nullptr) (void)std::fclose(gblXMLOut);
    gblXMLOut = nullptr;
}

}  // namespace updater
