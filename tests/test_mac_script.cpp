// quayside-mac's script service: the composed script texts, and the
// interpreter running them against a recording host.
#include "script_host.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace qs::mac;

namespace {

const std::string kA = "192.168.1.20";
const std::string kH = "nas1";
const std::string kS = "Public";
const std::string kLogin = "alice";
const std::string kUser = "bob";
const std::string kPassword = "s3cret";
const std::string kMarker = "/tmp/192.168.1.20_no_pass_fail";

// A host that records every action and keeps a small pretend file system:
// "rm" of a missing file fails, "mkdir" of an existing folder fails.
class RecordingHost : public ScriptHost {
public:
    std::set<std::string> disks;
    std::set<std::string> files;
    bool mountSucceeds = true;
    bool ejectSucceeds = true;
    bool smbfsSucceeds = true;
    std::set<std::string> failingCommands;  // by argv[0]
    std::function<std::string(std::string_view)> mapper;

    std::vector<std::string> calls;
    std::vector<std::vector<std::string>> commands;

    bool diskExists(const std::string& name) override {
        calls.push_back("exists " + name);
        return disks.count(name) != 0;
    }
    bool eject(const std::string& name) override {
        calls.push_back("eject " + name);
        return ejectSucceeds && disks.erase(name) != 0;
    }
    bool mountVolume(const std::string& url) override {
        calls.push_back("mount volume " + url);
        return mountSucceeds;
    }
    bool runCommand(const std::vector<std::string>& argv) override {
        std::string line;
        for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
        calls.push_back(line);
        commands.push_back(argv);
        if (failingCommands.count(argv.at(0))) return false;
        const std::string& name = argv.at(0);
        const std::string& path = argv.back();
        if (name == "rm" && argv.size() == 3) {
            files.erase(path);
            return true;
        }
        if (name == "rm") return files.erase(path) != 0;
        if (name == "touch") {
            files.insert(path);
            return true;
        }
        if (name == "mkdir") return files.insert(path).second;
        if (name == "mount_smbfs") return smbfsSucceeds;
        ADD_FAILURE() << "unexpected command " << line;
        return false;
    }
    std::string mapPath(std::string_view path) override {
        return mapper ? mapper(path) : ScriptHost::mapPath(path);
    }
};

using Calls = std::vector<std::string>;

std::string eject(const std::string& name) { return composeScript(kScriptEject, {name, name}); }

}  // namespace

// ---------------------------------------------------------------------------
// Composing

struct GoldenCase {
    const char* name;
    const char* templ;
    std::vector<std::string> args;
    std::string expected;
};

TEST(MacScriptCompose, EveryScriptKindGolden) {
    const std::vector<GoldenCase> cases = {
        {"kind 0, user", kScriptMountUser, {kA, kLogin, kA, kS, kA},
         "try \n do shell script \"rm /tmp/192.168.1.20_no_pass_fail\" \nend try \n"
         "try \n mount volume \"smb://alice:@192.168.1.20/Public\" \n"
         "on error \ndo shell script \"touch /tmp/192.168.1.20_no_pass_fail\" \nend try"},
        {"kind 1, credentials", kScriptMountCredentials, {kA, kUser, kPassword, kA, kS, kA},
         "try \n do shell script \"rm /tmp/192.168.1.20_no_pass_fail\" \nend try \n"
         "try \n mount volume \"smb://bob:s3cret@192.168.1.20/Public\" \n"
         "on error \ndo shell script \"touch /tmp/192.168.1.20_no_pass_fail\" \nend try"},
        {"kind 2, test mount", kScriptTestMount, {kH},
         "try \n do shell script \"mkdir /Volumes/rx78nt1x\" \nend try \n"
         "try \n do shell script \"mount_smbfs //guest:@nas1/vvvxx00a /Volumes/rx78nt1x\" \nend try \n"
         "try \n do shell script \"rm -rf /Volumes/rx78nt1x\" \nend try"},
        {"kind 3, disk check", kScriptDiskCheck, {kA, kS, kA},
         "try \n do shell script \"rm /tmp/192.168.1.20_no_pass_fail\" \nend try \n"
         "try \n tell application \"Finder\" \nif not (exists disk \"Public\") then \n"
         "do shell script \"touch /tmp/192.168.1.20_no_pass_fail\" \nelse \n"
         "do shell script \"touch /tmp/no_pass_fail\" \nend if \nend tell \nend try"},
        {"kind 4, guest by host name", kScriptMountGuest, {kA, kH, kS, kA},
         "try \n do shell script \"rm /tmp/192.168.1.20_no_pass_fail\" \nend try \n"
         "try \n mount volume \"smb://@nas1/Public\" \n"
         "on error \ndo shell script \"touch /tmp/192.168.1.20_no_pass_fail\" \nend try"},
        {"kind 5, guest by address", kScriptMountGuest, {kA, kA, kS, kA},
         "try \n do shell script \"rm /tmp/192.168.1.20_no_pass_fail\" \nend try \n"
         "try \n mount volume \"smb://@192.168.1.20/Public\" \n"
         "on error \ndo shell script \"touch /tmp/192.168.1.20_no_pass_fail\" \nend try"},
        {"kind 6, plain", kScriptMountPlain, {kA, kH, kS, kA},
         "try \n do shell script \"rm /tmp/192.168.1.20_no_pass_fail\" \nend try \n"
         "try \n mount volume \"smb://nas1/Public\" \n"
         "on error \ndo shell script \"touch /tmp/192.168.1.20_no_pass_fail\" \nend try"},
        {"kind 7, remove marker", kScriptRemoveMarker, {kA},
         "try \n do shell script \"rm /tmp/192.168.1.20_no_pass_fail\" \nend try"},
        {"eject, recycle bin", kScriptEject,
         {composeScript(kRecycleBinDiskName, {kS}), composeScript(kRecycleBinDiskName, {kS})},
         "tell application \"Finder\" \n if (exists the disk \"Recycle Bin - Public\") then \n"
         " eject \"Recycle Bin - Public\" \n end if \n end tell"},
        {"eject, mount folder", kScriptEject, {"Public-1", "Public-1"},
         "tell application \"Finder\" \n if (exists the disk \"Public-1\") then \n"
         " eject \"Public-1\" \n end if \n end tell"},
        {"recycle-bin disk name", kRecycleBinDiskName, {kS}, "Recycle Bin - Public"},
    };
    for (const auto& c : cases) EXPECT_EQ(composeScript(c.templ, c.args), c.expected) << c.name;
}

TEST(MacScriptCompose, ArgumentsFillInOrder) {
    const struct {
        const char* templ;
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {"%@-%@-%@", {"a", "b", "c"}, "a-b-c"},
        {"%@-%@-%@", {"a"}, "a--"},                   // missing: empty text
        {"%@-%@-%@", {}, "--"},
        {"%@/%@", {"a", "b", "c", "d"}, "a/b"},       // surplus: ignored
        {"no placeholder", {"a"}, "no placeholder"},
        {"%@%@", {"%@", "x"}, "%@x"},                 // an argument is not expanded again
        {"%%@@", {"x"}, "%x@"},
        {"%@", {""}, ""},
        {"", {"a"}, ""},
        {"50% @ %", {"a"}, "50% @ %"},
    };
    for (const auto& c : cases) EXPECT_EQ(composeScript(c.templ, c.args), c.expected) << c.templ;
}

// ---------------------------------------------------------------------------
// Running the scripts

struct MountCase {
    const char* name;
    const char* templ;
    std::vector<std::string> args;
    std::string url;
};

const std::vector<MountCase>& mountCases() {
    static const std::vector<MountCase> cases = {
        {"user", kScriptMountUser, {kA, kLogin, kA, kS, kA}, "smb://alice:@192.168.1.20/Public"},
        {"credentials", kScriptMountCredentials, {kA, kUser, kPassword, kA, kS, kA},
         "smb://bob:s3cret@192.168.1.20/Public"},
        {"guest by host name", kScriptMountGuest, {kA, kH, kS, kA}, "smb://@nas1/Public"},
        {"guest by address", kScriptMountGuest, {kA, kA, kS, kA}, "smb://@192.168.1.20/Public"},
        {"plain", kScriptMountPlain, {kA, kH, kS, kA}, "smb://nas1/Public"},
    };
    return cases;
}

TEST(MacScriptRun, MountSucceedsRemovesMarker) {
    for (const auto& c : mountCases()) {
        RecordingHost host;
        host.files = {kMarker};
        const ScriptResult r = runScript(composeScript(c.templ, c.args), host);
        EXPECT_TRUE(r.ok) << c.name << ": " << r.error;
        EXPECT_TRUE(r.compiled) << c.name;
        EXPECT_EQ(host.calls, (Calls{"rm " + kMarker, "mount volume " + c.url})) << c.name;
        EXPECT_EQ(host.files.count(kMarker), 0u) << c.name;
    }
}

TEST(MacScriptRun, MountFailsLeavesMarker) {
    for (const auto& c : mountCases()) {
        RecordingHost host;
        host.mountSucceeds = false;
        const ScriptResult r = runScript(composeScript(c.templ, c.args), host);
        // The failed rm (no marker yet) and the failed mount are both caught.
        EXPECT_TRUE(r.ok) << c.name << ": " << r.error;
        EXPECT_EQ(host.calls, (Calls{"rm " + kMarker, "mount volume " + c.url, "touch " + kMarker})) << c.name;
        EXPECT_EQ(host.files, (std::set<std::string>{kMarker})) << c.name;
    }
}

TEST(MacScriptRun, RemoveMarkerOfMissingFileIsSwallowed) {
    RecordingHost host;
    const ScriptResult r = runScript(composeScript(kScriptRemoveMarker, {kA}), host);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.error.empty());
    EXPECT_EQ(host.calls, (Calls{"rm " + kMarker}));
    ASSERT_EQ(host.commands.size(), 1u);
    EXPECT_EQ(host.commands[0], (std::vector<std::string>{"rm", kMarker}));
}

TEST(MacScriptRun, ErrorInOnErrorBranchEndsScript) {
    RecordingHost host;
    host.mountSucceeds = false;
    host.failingCommands = {"touch"};
    const ScriptResult r = runScript(composeScript(kScriptMountGuest, {kA, kH, kS, kA}), host);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.compiled);
    EXPECT_EQ(r.line, 7);
    EXPECT_NE(r.error.find("touch"), std::string::npos) << r.error;
    EXPECT_EQ(host.calls, (Calls{"rm " + kMarker, "mount volume smb://@nas1/Public", "touch " + kMarker}));
}

TEST(MacScriptRun, MountFailureTextLeavesPasswordOut) {
    RecordingHost host;
    host.mountSucceeds = false;
    host.failingCommands = {"touch"};
    const ScriptResult r =
        runScript(composeScript(kScriptMountCredentials, {kA, kUser, kPassword, kA, kS, kA}), host);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.find(kPassword), std::string::npos) << r.error;
}

TEST(MacScriptRun, DiskCheck) {
    const std::string script = composeScript(kScriptDiskCheck, {kA, kS, kA});
    {
        SCOPED_TRACE("disk present");
        RecordingHost host;
        host.disks = {kS};
        host.files = {kMarker};
        const ScriptResult r = runScript(script, host);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(host.calls, (Calls{"rm " + kMarker, "exists Public", "touch /tmp/no_pass_fail"}));
        EXPECT_EQ(host.files, (std::set<std::string>{"/tmp/no_pass_fail"}));
    }
    {
        SCOPED_TRACE("disk absent");
        RecordingHost host;
        host.disks = {"Public-1", "Recycle Bin - Public"};
        const ScriptResult r = runScript(script, host);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(host.calls, (Calls{"rm " + kMarker, "exists Public", "touch " + kMarker}));
        EXPECT_EQ(host.files, (std::set<std::string>{kMarker}));
    }
    {
        // A failure inside if, inside tell, inside try is still caught.
        SCOPED_TRACE("touch fails");
        RecordingHost host;
        host.failingCommands = {"touch"};
        const ScriptResult r = runScript(script, host);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(host.calls, (Calls{"rm " + kMarker, "exists Public", "touch " + kMarker}));
    }
}

TEST(MacScriptRun, Eject) {
    const std::string bin = composeScript(kRecycleBinDiskName, {kS});
    {
        SCOPED_TRACE("present");
        RecordingHost host;
        host.disks = {bin, kS};
        const ScriptResult r = runScript(eject(bin), host);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(host.calls, (Calls{"exists Recycle Bin - Public", "eject Recycle Bin - Public"}));
        EXPECT_EQ(host.disks, (std::set<std::string>{kS}));
    }
    {
        SCOPED_TRACE("absent");
        RecordingHost host;
        host.disks = {kS};
        const ScriptResult r = runScript(eject(bin), host);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(host.calls, (Calls{"exists Recycle Bin - Public"}));
    }
    {
        // Not inside a try: the failure is the script's.
        SCOPED_TRACE("eject fails");
        RecordingHost host;
        host.disks = {"Public-1"};
        host.ejectSucceeds = false;
        const ScriptResult r = runScript(eject("Public-1"), host);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.compiled);
        EXPECT_EQ(r.line, 3);
        EXPECT_NE(r.error.find("eject"), std::string::npos) << r.error;
        EXPECT_EQ(host.calls, (Calls{"exists Public-1", "eject Public-1"}));
    }
}

TEST(MacScriptRun, TestMount) {
    const std::string script = composeScript(kScriptTestMount, {kH});
    const Calls expected = {"mkdir /Volumes/rx78nt1x", "mount_smbfs //guest:@nas1/vvvxx00a /Volumes/rx78nt1x",
                            "rm -rf /Volumes/rx78nt1x"};
    for (bool mounts : {true, false}) {
        SCOPED_TRACE(mounts ? "mounts" : "mount fails");
        RecordingHost host;
        host.smbfsSucceeds = mounts;
        const ScriptResult r = runScript(script, host);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(host.calls, expected);
        ASSERT_EQ(host.commands.size(), 3u);
        EXPECT_EQ(host.commands[1],
                  (std::vector<std::string>{"mount_smbfs", "//guest:@nas1/vvvxx00a", "/Volumes/rx78nt1x"}));
        EXPECT_EQ(host.commands[2], (std::vector<std::string>{"rm", "-rf", "/Volumes/rx78nt1x"}));
        EXPECT_TRUE(host.files.empty());
    }
    {
        // Every step in its own try: a failing mkdir stops nothing.
        RecordingHost host;
        host.files = {"/Volumes/rx78nt1x"};
        const ScriptResult r = runScript(script, host);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(host.calls, expected);
    }
}

TEST(MacScriptRun, HostPlacesFilesAndFolders) {
    RecordingHost host;
    host.mapper = [](std::string_view p) {
        std::string s(p);
        if (s.rfind("/tmp/", 0) == 0) return "/run/user/1000/quayside/" + s.substr(5);
        if (s.rfind("/Volumes/", 0) == 0) return "/home/alice/Volumes/" + s.substr(9);
        return std::string();
    };
    host.mountSucceeds = false;
    EXPECT_TRUE(runScript(composeScript(kScriptMountGuest, {kA, kH, kS, kA}), host).ok);
    EXPECT_TRUE(runScript(composeScript(kScriptTestMount, {kH}), host).ok);
    EXPECT_EQ(host.calls, (Calls{
                              "rm /run/user/1000/quayside/192.168.1.20_no_pass_fail",
                              "mount volume smb://@nas1/Public",
                              "touch /run/user/1000/quayside/192.168.1.20_no_pass_fail",
                              "mkdir /home/alice/Volumes/rx78nt1x",
                              // the share address is not a path
                              "mount_smbfs //guest:@nas1/vvvxx00a /home/alice/Volumes/rx78nt1x",
                              "rm -rf /home/alice/Volumes/rx78nt1x",
                          }));
}

TEST(MacScriptRun, HostRefusesPath) {
    RecordingHost host;
    host.mapper = [](std::string_view) { return std::string(); };
    host.mountSucceeds = false;
    {
        // Refused inside try: caught like any failure; the branch's own
        // refusal then ends the script.
        const ScriptResult r = runScript(composeScript(kScriptMountGuest, {kA, kH, kS, kA}), host);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.line, 7);
        EXPECT_NE(r.error.find("refused"), std::string::npos) << r.error;
    }
    EXPECT_EQ(host.calls, (Calls{"mount volume smb://@nas1/Public"}));
    EXPECT_TRUE(host.commands.empty());
}

TEST(MacScriptRun, BlanksAndEmptyLinesAreInsignificant) {
    const std::string script =
        "\n  try\t\n\tdo   shell\tscript   \"rm   /tmp/192.168.1.20_no_pass_fail\"\n\n end   try\n"
        "try\nmount volume\"smb://@nas1/Public\"\n  on  error  \n do shell script \"touch /tmp/192.168.1.20_no_pass_fail\""
        "\n\t end try   \n\n";
    RecordingHost host;
    host.mountSucceeds = false;
    const ScriptResult r = runScript(script, host);
    EXPECT_TRUE(r.ok) << r.error << " at " << r.line;
    EXPECT_EQ(host.calls, (Calls{"rm " + kMarker, "mount volume smb://@nas1/Public", "touch " + kMarker}));
}

TEST(MacScriptRun, ConditionForms) {
    struct Case {
        const char* name;
        std::string script;
        bool exists;
        Calls expected;
    };
    const std::string tail = " then \n eject \"D\" \n end if \n end tell";
    const std::vector<Case> cases = {
        {"exists the disk", "tell application \"Finder\" \n if (exists the disk \"D\")" + tail, true,
         {"exists D", "eject D"}},
        {"exists disk", "tell application \"Finder\" \n if (exists disk \"D\")" + tail, true,
         {"exists D", "eject D"}},
        {"exists disk, absent", "tell application \"Finder\" \n if ( exists disk \"D\" )" + tail, false,
         {"exists D"}},
        {"not exists disk, present", composeScript(kScriptDiskCheck, {"a", "D", "a"}), true,
         {"rm /tmp/a_no_pass_fail", "exists D", "touch /tmp/no_pass_fail"}},
        {"not exists the disk, absent",
         "try \n do shell script \"rm /tmp/a_no_pass_fail\" \nend try \ntry \n tell application \"Finder\" \n"
         "if not (exists the disk \"D\") then \ndo shell script \"touch /tmp/a_no_pass_fail\" \nelse \n"
         "do shell script \"touch /tmp/no_pass_fail\" \nend if \nend tell \nend try",
         false, {"rm /tmp/a_no_pass_fail", "exists D", "touch /tmp/a_no_pass_fail"}},
    };
    for (const auto& c : cases) {
        RecordingHost host;
        if (c.exists) host.disks = {"D"};
        const ScriptResult r = runScript(c.script, host);
        EXPECT_TRUE(r.ok) << c.name << ": " << r.error << " at " << r.line;
        EXPECT_EQ(host.calls, c.expected) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Malformed scripts: refused whole, nothing run.

namespace {

// Runs a text that must be refused before anything ran, and returns the
// refusal.
ScriptResult refused(const std::string& text) {
    RecordingHost host;
    host.disks = {kS, "D"};
    host.files = {kMarker};
    const ScriptResult r = runScript(text, host);
    EXPECT_FALSE(r.ok) << text;
    EXPECT_FALSE(r.compiled) << text;
    EXPECT_FALSE(r.error.empty()) << text;
    EXPECT_TRUE(host.calls.empty()) << text;
    return r;
}

void expectRefused(const std::string& text, int line, const std::string& error) {
    const ScriptResult r = refused(text);
    EXPECT_EQ(r.line, line) << text;
    EXPECT_NE(r.error.find(error), std::string::npos) << "error \"" << r.error << "\" for: " << text;
}

const std::string kRm = "try \n do shell script \"rm /tmp/192.168.1.20_no_pass_fail\" \nend try";

std::string withCommand(const std::string& command) {
    return "try \n do shell script \"" + command + "\" \nend try";
}

}  // namespace

TEST(MacScriptParse, UnknownStatement) {
    expectRefused(kRm + " \nbeep", 4, "unknown statement");
    expectRefused("display dialog \"hi\" \n" + kRm, 1, "unknown statement");
    expectRefused("try \n run script \"x\" \nend try", 2, "unknown statement");
    expectRefused("\"rm /tmp/x\"", 1, "unknown statement");
    expectRefused("Try \n do shell script \"rm /tmp/a_no_pass_fail\" \nend try", 1, "unknown statement");
}

TEST(MacScriptParse, MalformedKnownStatement) {
    expectRefused("try \n mount volume \n end try", 2, "malformed \"mount\"");
    expectRefused("try \n mount volume \"smb://a/b\" now \n end try", 2, "malformed \"mount\"");
    expectRefused("tell application \"Finder\" \n eject Public \n end tell", 2, "malformed \"eject\"");
    expectRefused("tell application \"Finder\" \n if (exists disk \"D\") \n end if \n end tell", 2, "malformed \"if\"");
    expectRefused("tell application \"Finder\" \n if exists disk \"D\" then \n end if \n end tell", 2,
                  "malformed \"if\"");
    expectRefused("try \n do shell script \"rm /tmp/a\" \"b\" \nend try", 2, "malformed \"do\"");
    expectRefused("try now \n end try", 1, "malformed \"try\"");
    expectRefused("try \n on error please \n end try", 2, "malformed \"on\"");
    expectRefused("tell application \n end tell", 1, "malformed \"tell\"");
}

TEST(MacScriptParse, UnbalancedTry) {
    expectRefused("try \n do shell script \"rm /tmp/a_no_pass_fail\"", 1, "\"try\" without \"end try\"");
    expectRefused(kRm + " \nend try", 4, "\"end try\" without \"try\"");
    expectRefused("try \n try \n do shell script \"rm /tmp/a_no_pass_fail\" \nend try", 1, "without \"end try\"");
    expectRefused(kRm + " \non error", 4, "\"on error\" without \"try\"");
    expectRefused("try \n mount volume \"smb://a/b\" \non error \non error \nend try", 4, "second \"on error\"");
}

TEST(MacScriptParse, EndTellWithoutTell) {
    expectRefused(kRm + " \nend tell", 4, "\"end tell\" without \"tell\"");
    expectRefused("tell application \"Finder\" \n try \n end tell \n end try", 3,
                  "\"end tell\" where \"end try\" is expected");
    expectRefused("tell application \"Finder\" \n eject \"D\"", 1, "\"tell\" without \"end tell\"");
}

TEST(MacScriptParse, UnbalancedIf) {
    expectRefused("tell application \"Finder\" \n if (exists disk \"D\") then \n eject \"D\" \n end tell", 4,
                  "\"end tell\" where \"end if\" is expected");
    expectRefused("tell application \"Finder\" \n else \n end tell", 2, "\"else\" where \"end tell\" is expected");
    expectRefused("else", 1, "\"else\" without \"if\"");
    expectRefused("end if", 1, "\"end if\" without \"if\"");
    expectRefused("tell application \"Finder\" \n if (exists disk \"D\") then \n else \n else \n end if \n end tell", 4,
                  "second \"else\"");
}

TEST(MacScriptParse, UnterminatedString) {
    expectRefused("try \n do shell script \"rm /tmp/a_no_pass_fail \nend try", 2, "unterminated string");
    expectRefused("tell application \"Finder", 1, "unterminated string");
    expectRefused("try \n mount volume \"smb://a/b\"\" \nend try", 2, "unterminated string");
}

TEST(MacScriptParse, BackslashInString) {
    expectRefused("try \n do shell script \"rm /tmp/a\\\\b_no_pass_fail\" \nend try", 2, "backslash");
    // What an escaping reader would take as a quote inside the string.
    expectRefused("try \n mount volume \"smb://@nas1/x\\\" & (do shell script \\\"reboot\\\") & \\\"\" \n"
                  "on error \ndo shell script \"touch /tmp/a_no_pass_fail\" \nend try",
                  2, "backslash");
    expectRefused("tell application \"Finder\" \n eject \"D\\n\" \n end tell", 2, "backslash");
}

TEST(MacScriptParse, ControlCharacterInString) {
    expectRefused("tell application \"Finder\" \n eject \"D\r\" \n end tell", 2, "control character");
    expectRefused("tell application \"Finder\" \n eject \"D\tE\" \n end tell", 2, "control character");
    std::string withNul = "tell application \"Finder\" \n eject \"D";
    withNul += '\0';
    withNul += "\" \n end tell";
    expectRefused(withNul, 2, "control character");
}

TEST(MacScriptParse, FinderOnly) {
    expectRefused("tell application \"Terminal\" \n end tell", 1, "only application \"Finder\"");
    expectRefused("eject \"D\"", 1, "\"eject\" outside tell");
    expectRefused("try \n if (exists disk \"D\") then \n end if \n end try", 2, "\"exists disk\" outside tell");
}

TEST(MacScriptParse, UnknownShellCommand) {
    for (const char* command : {"reboot", "cat /etc/passwd", "sh /tmp/x", "chmod 777 /tmp/x", "mv /tmp/a /tmp/b",
                                "RM /tmp/x", "/bin/rm /tmp/x", "osascript /tmp/x"}) {
        expectRefused(withCommand(command), 2, "unknown command");
    }
    expectRefused(withCommand(""), 2, "empty command");
    expectRefused(withCommand("   "), 2, "empty command");
}

TEST(MacScriptParse, ShellCommandWithExtraArgs) {
    for (const char* command : {"rm /tmp/a /tmp/b", "touch /tmp/a /tmp/b", "mkdir /tmp/a /tmp/b",
                                "rm -rf /Volumes/a /Volumes/b",
                                "mount_smbfs //guest:@nas1/vvvxx00a /Volumes/rx78nt1x /Volumes/other"}) {
        expectRefused(withCommand(command), 2, "extra argument");
    }
    for (const char* command : {"rm", "touch", "mkdir", "rm -rf", "mount_smbfs //guest:@nas1/vvvxx00a"}) {
        expectRefused(withCommand(command), 2, "missing argument");
    }
}

TEST(MacScriptParse, ShellCommandOptionsAndPaths) {
    for (const char* command : {"rm -f /tmp/a", "rm -r /tmp/a", "rm -fr /tmp/a", "rm -rf -v /tmp/a", "touch -d /tmp/a",
                                "mkdir -p /tmp/a", "mount_smbfs -N //guest:@nas1/s /Volumes/a"}) {
        expectRefused(withCommand(command), 2, "not allowed");
    }
    for (const char* command : {"rm tmp/a", "rm /", "rm -rf /", "rm -rf //", "touch /tmp/../etc/a",
                                "rm /tmp/..", "mkdir .."}) {
        expectRefused(withCommand(command), 2, "bad path");
    }
    for (const char* command : {"mount_smbfs guest:@nas1/s /Volumes/a", "mount_smbfs //guest@nas1/s /Volumes/a",
                                "mount_smbfs //:@nas1/s /Volumes/a", "mount_smbfs //guest:@/s /Volumes/a",
                                "mount_smbfs //guest:@nas1 /Volumes/a", "mount_smbfs //guest:@nas1/ /Volumes/a",
                                "mount_smbfs //guest:@nas1/s/t /Volumes/a"}) {
        expectRefused(withCommand(command), 2, "bad share address");
    }
}

TEST(MacScriptParse, ShellMetacharacters) {
    for (const char* command :
         {"rm /tmp/x; reboot", "rm /tmp/x;reboot", "rm /tmp/x&&reboot", "rm /tmp/x|sh", "touch /tmp/$(reboot)",
          "touch /tmp/`id`", "rm /tmp/*", "touch ~/x", "rm /tmp/x>/etc/passwd", "touch /tmp/a'b", "rm /tmp/x#",
          "touch /tmp/${HOME}", "rm /tmp/[ab]", "touch /tmp/a=b", "touch /tmp/\xC3\xA9"}) {
        expectRefused(withCommand(command), 2, "not allowed in a command");
    }
}

TEST(MacScriptParse, ParseErrorLateRunsNothingEarlier) {
    // The mount would run first if the text were read statement by statement.
    expectRefused(composeScript(kScriptMountGuest, {kA, kH, kS, kA}) + " \nbeep", 9, "unknown statement");
    expectRefused(composeScript(kScriptTestMount, {kH}) + " \ntry \n do shell script \"rm /tmp/a;b\" \nend try", 11,
                  "not allowed");
}

TEST(MacScriptParse, OnlyTheKnownScripts) {
    const std::string guest = composeScript(kScriptMountGuest, {kA, kH, kS, kA});
    const std::vector<std::string> texts = {
        "",
        "\n\n",
        "do shell script \"touch /tmp/x\"",
        "mount volume \"smb://@nas1/Public\"",
        "try \n do shell script \"touch /tmp/192.168.1.20_no_pass_fail\" \nend try",  // touch where rm belongs
        "try \n do shell script \"rm /tmp/a/b_no_pass_fail\" \nend try",              // a value with a slash
        "try \n do shell script \"rm /tmp/x\" \nend try",
        "try \n do shell script \"rm -rf /Volumes/other\" \nend try",
        kRm + " \n" + kRm,                                                             // twice
        guest + " \n" + kRm,
        "try \n mount volume \"smb://@nas1/Public\" \nend try",                        // no on error
        // the guest mount with its two blocks swapped
        "try \n mount volume \"smb://@nas1/Public\" \non error \ndo shell script \"touch "
        "/tmp/192.168.1.20_no_pass_fail\" \nend try \n" + kRm,
        // the eject's condition turned round
        "tell application \"Finder\" \n if not (exists the disk \"D\") then \n eject \"D\" \n end if \n end tell",
        // an else the eject does not have
        "tell application \"Finder\" \n if (exists the disk \"D\") then \n eject \"D\" \n else \n eject \"E\" \n"
        " end if \n end tell",
    };
    for (const auto& text : texts) expectRefused(text, 0, "not one of the known scripts");
}

TEST(MacScriptParse, LimitsOnSizeAndNesting) {
    std::string deep;
    for (int i = 0; i < 10000; ++i) deep += "try\n";
    expectRefused(deep, 17, "nested too deeply");
    std::string longText = kRm;
    longText += std::string(70000, ' ');
    expectRefused(longText, 0, "too long");
}

// ---------------------------------------------------------------------------
// Hostile values composed into the scripts: nothing but the script's own
// statements may ever reach the host.

TEST(MacScriptHostile, ValuesCannotAddStatements) {
    const std::vector<std::string> hostile = {
        "x\" \n do shell script \"touch /tmp/pwn",
        "x\" \\n do shell script \"touch /tmp/pwn",
        "x\" \n mount volume \"smb://evil/share",
        "x\" \n end try \n try \n do shell script \"touch /tmp/pwn",
        "x\" \n eject \"Public",
        "x\\\" & (do shell script \\\"touch /tmp/pwn\\\") & \\\"",
        "x\r do shell script \"touch /tmp/pwn",
    };
    struct Slot {
        const char* name;
        std::function<std::string(const std::string&)> compose;
    };
    const std::vector<Slot> slots = {
        {"user name", [](const std::string& v) { return composeScript(kScriptMountUser, {kA, v, kA, kS, kA}); }},
        {"credentials user",
         [](const std::string& v) { return composeScript(kScriptMountCredentials, {kA, v, kPassword, kA, kS, kA}); }},
        {"password",
         [](const std::string& v) { return composeScript(kScriptMountCredentials, {kA, kUser, v, kA, kS, kA}); }},
        {"guest share", [](const std::string& v) { return composeScript(kScriptMountGuest, {kA, kH, v, kA}); }},
        {"guest host", [](const std::string& v) { return composeScript(kScriptMountGuest, {kA, v, kS, kA}); }},
        {"plain share", [](const std::string& v) { return composeScript(kScriptMountPlain, {kA, kH, v, kA}); }},
        {"disk check share", [](const std::string& v) { return composeScript(kScriptDiskCheck, {kA, v, kA}); }},
        {"eject", [](const std::string& v) { return composeScript(kScriptEject, {v, v}); }},
        {"eject recycle bin",
         [](const std::string& v) {
             const std::string bin = composeScript(kRecycleBinDiskName, {v});
             return composeScript(kScriptEject, {bin, bin});
         }},
        {"test mount host", [](const std::string& v) { return composeScript(kScriptTestMount, {v}); }},
        {"marker address", [](const std::string& v) { return composeScript(kScriptRemoveMarker, {v}); }},
    };
    for (const auto& slot : slots) {
        for (const auto& value : hostile) {
            // Everything succeeds and every disk exists, so that whatever
            // got in would run.
            RecordingHost host;
            host.disks = {kS, "x", "Public", "Recycle Bin - x"};
            const ScriptResult r = runScript(slot.compose(value), host);
            EXPECT_FALSE(r.compiled) << slot.name << " <- " << value;
            EXPECT_TRUE(host.calls.empty()) << slot.name << " <- " << value << ": " << host.calls.size() << " calls";
        }
    }
}

TEST(MacScriptHostile, AddressCannotLeaveMarkerFolder) {
    // The address stands in file names: it may add no word, no folder step
    // and nothing a shell would read.
    for (const std::string address : {"../../home/alice/.profile", "a/b", "x /etc/passwd", "x;reboot", "$(reboot)",
                                      "*", " -rf /", "x -rf /home"}) {
        for (const std::string& script : {composeScript(kScriptRemoveMarker, {address}),
                                          composeScript(kScriptMountGuest, {address, kH, kS, address}),
                                          composeScript(kScriptDiskCheck, {address, kS, address})}) {
            RecordingHost host;
            host.files = {"/etc/passwd"};
            const ScriptResult r = runScript(script, host);
            EXPECT_FALSE(r.compiled) << address;
            EXPECT_TRUE(host.calls.empty()) << address;
        }
    }
}

TEST(MacScriptHostile, OddButHarmlessValuesStayData) {
    // Blanks, quotes' neighbours and non-ASCII in names and passwords are
    // data in the strings, nothing more.
    RecordingHost host;
    host.mountSucceeds = false;
    const ScriptResult r =
        runScript(composeScript(kScriptMountCredentials, {kA, "b ob", "p@ss:w (rd) &;|", kA, "Caf\xC3\xA9 2", kA}), host);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(host.calls,
              (Calls{"rm " + kMarker, "mount volume smb://b ob:p@ss:w (rd) &;|@192.168.1.20/Caf\xC3\xA9 2", "touch " + kMarker}));

    RecordingHost host2;
    host2.disks = {"Recycle Bin - Caf\xC3\xA9 (old)"};
    const std::string bin = composeScript(kRecycleBinDiskName, {"Caf\xC3\xA9 (old)"});
    EXPECT_TRUE(runScript(eject(bin), host2).ok);
    EXPECT_EQ(host2.calls, (Calls{"exists " + bin, "eject " + bin}));
}
