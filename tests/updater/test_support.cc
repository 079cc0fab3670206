/*
 * Implements the helpers the updater tests share: scoped working-directory changes, whole-file
 * writes and reads, text offered as a FILE stream, the text of a listing and of one discovery
 * document, and the WrapperTest fixture. WrapperTest resets the wrapper's process-wide state
 * before and after each test and points the cli object at captured string streams and at a qxc/
 * directory inside the fixture's temporary directory. Parse puts "updater" in front of the given
 * words and hands the resulting argv to copt, as main would.
 */
#include "test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "updater.h"

namespace updater_test {

// The old directory is kept only if getcwd fits it into 4096 bytes. Otherwise m_old stays empty
// and the destructor does not change back.
ScopedChdir::ScopedChdir(const std::string& dir) {
    char buf[4096];
    if (::getcwd(buf, sizeof buf) != nullptr) m_old = buf;
    if (::chdir(dir.c_str()) != 0) ADD_FAILURE() << "cannot change to " << dir;
}

ScopedChdir::~ScopedChdir() {
    if (!m_old.empty() && ::chdir(m_old.c_str()) != 0)
        ADD_FAILURE() << "cannot return to " << m_old;
}

// The file is written before chmod, which needs it to exist. Mode 0755 lets the script be executed
// through its "#!/bin/sh" line.
void WriteScript(const std::string& path, const std::string& body) {
    WriteFile(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// Binary and trunc store the content byte for byte and replace any earlier file. A failed ASSERT
// here leaves only this function, but it still marks the test as failed.
void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// A file that cannot be opened gives an empty stream and so reads as "".
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// rewind puts the reader back at the first written byte. When tmpfile fails, an empty FilePtr is
// returned after the failure is recorded.
FilePtr StreamOf(const std::string& text) {
    std::FILE* f = std::tmpfile();
    if (f == nullptr) {
        ADD_FAILURE() << "tmpfile failed";
        return FilePtr();
    }
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    return FilePtr(f);
}

std::string ListingRow(const Row& row) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "\t%02d    %-16s   %s\n", row.index, row.board.c_str(),
                  row.version.c_str());
    return buf;
}

std::string Listing(const std::vector<Row>& rows) {
    std::string text =
        "\n\tNorvane SAS-2 Flash Utility\n\tVersion 0.6.0 (2024.01.01)\n\n"
        "\tNum   Board Name         Firmware Version\n"
        "\t-----------------------------------------\n";
    for (const Row& row : rows) text += ListingRow(row);
    text += "\n";
    text += "\tFinished Processing Commands Successfully.\n\tExiting sasburn.\n\n";
    return text;
}

// The reset comes first so no earlier test leaks state. mkdir must succeed, because qxc is new in
// each fixture's temporary directory. The log directory is given with its trailing slash.
void WrapperTest::SetUp() {
    updater::reset_wrapper_state();
    ASSERT_EQ(::mkdir((m_dir.path() + "/qxc").c_str(), 0755), 0);
    updater::cli.setStreams(&m_in, &m_out, &m_err);
    updater::cli.setLogDirectory(m_dir.path() + "/qxc/");
}

void WrapperTest::TearDown() { updater::reset_wrapper_state(); }

// clear() drops the end-of-file and fail flags left by an earlier read, so the new text can be
// read.
void WrapperTest::SetInput(const std::string& text) {
    m_in.clear();
    m_in.str(text);
}

void WrapperTest::NameLog() { updater::cli.setLogFile(LogPath()); }

// argv points into words, so words must live until parse_arguments returns. The closing nullptr
// matches the argv that main receives.
int WrapperTest::Parse(const std::vector<std::string>& args) {
    std::vector<std::string> words = {"updater"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return updater::copt.parse_arguments(static_cast<int>(words.size()), argv.data());
}

std::string discovery_document(const std::string& board, const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<qx_rom_discovery version=\"2.0.0.0\">\n"
           "<alt_name value=\"Firmware Flash for Norvane controllers\"/>\n"
           "<devices>\n"
           "<Ctlr value=\"" +
           board +
           "\"/>\n"
           "<fw_item>\n"
           "<fw_version value=\"" +
           version +
           "\"/>\n"
           "</fw_item>\n"
           "</devices>\n"
           "</qx_rom_discovery>\n";
}

}  // namespace updater_test
