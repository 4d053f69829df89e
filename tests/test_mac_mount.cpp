// quayside-mac's mount and unmount on the real script interpreter over an
// in-memory desktop: which scripts run in which order, the three tries,
// the marker, the mount list, locked and hostile names.
#include "main_controller.h"
#include "script_host.h"
#include "smb_address.h"
#include "support/fake_toolkit.h"

#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace qs;
using namespace qs::mac;
using namespace qs::test;

namespace {

// Disks by name, files by path, and which addresses mount.
class FakeDesktop final : public ScriptHost, public MountPlatform {
public:
    struct Disk {
        std::string user, host, share;
    };
    std::map<std::string, Disk> disks;
    std::set<std::string> files;
    std::set<std::string> mountable;  // addresses that mount, as the scripts write them
    std::vector<std::string> scripts;
    std::vector<std::string> calls;
    std::vector<std::string> extraMountLines;
    bool mountCommandWorks = true;

    // MountPlatform
    void runScriptText(const std::string& text) override {
        scripts.push_back(text);
        const ScriptResult r = runScript(text, *this);
        EXPECT_TRUE(r.compiled) << r.error << "\n" << text;
    }
    std::string loginName() override { return "maker"; }
    // The mount's address parts as its address writes them, the folder by
    // the disk's name.
    std::optional<std::vector<std::string>> mountOutput() override {
        if (!mountCommandWorks) return std::nullopt;
        std::vector<std::string> lines = extraMountLines;
        for (const auto& [name, d] : disks)
            lines.push_back("//" + shares::encodeAddressPart(d.user) + "@" + shares::encodeHost(d.host) + "/" +
                            shares::encodeAddressPart(d.share) + " on /Volumes/" + name +
                            " (smbfs, nodev, nosuid, mounted by maker)");
        return lines;
    }
    bool fileReadable(const std::string& path) override { return files.count(path) != 0; }

    // ScriptHost
    bool diskExists(const std::string& name) override {
        calls.push_back("exists " + name);
        return disks.count(name) != 0;
    }
    bool eject(const std::string& name) override {
        calls.push_back("eject " + name);
        return disks.erase(name) != 0;
    }
    bool mountVolume(const std::string& url) override {
        calls.push_back("mount " + url);
        if (!mountable.count(url)) return false;
        const auto a = shares::parseSmbAddress(url);
        if (!a) return false;
        const Disk d{a->user.value_or("").empty() ? "guest" : *a->user, a->host, a->share};
        // The disk bears the share's real name.
        std::string name = d.share;
        for (int n = 1; disks.count(name); ++n) name = d.share + "-" + std::to_string(n);
        disks[name] = d;
        return true;
    }
    bool runCommand(const std::vector<std::string>& argv) override {
        std::string line;
        for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
        calls.push_back(line);
        if (argv[0] == "rm" && argv.size() == 2) return files.erase(argv[1]) != 0;
        if (argv[0] == "touch") return files.insert(argv[1]), true;
        return true;
    }
};

const std::string kMarker = "/tmp/192.168.77.20_no_pass_fail";

class Mount : public ::testing::Test {
protected:
    PollRunLoop loop;
    FakeToolkit toolkit;
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::unique_ptr<MainController> ctl;

    void SetUp() override {
        MainController::Options options;
        options.packager.sendOverride = [](ByteView) {};
        options.mountPlatform = desktop;
        ctl = std::make_unique<MainController>(loop, toolkit, std::move(options));
        ctl->awakeFromNib();
        auto box = std::make_shared<DeviceData_n>();
        box->hostname = "nas1";
        box->port[0].IP = "192.168.77.20";
        ctl->packager().registry.addDataInfo(box);
        ctl->packager().volumeArray() = {{"Public", "", false}, {"Vault", "", true}};
        toolkit.selected = {0, 0};
    }
    std::shared_ptr<DeviceData_n> box() { return ctl->packager().serverArray()[0]; }
    void mountable(const std::string& url) { desktop->mountable.insert(url); }
};

TEST_F(Mount, GuestMountByHostNameFirst) {
    mountable("smb://@nas1/Public");
    ctl->btnMountPressed();
    EXPECT_EQ(toolkit.alerts, std::vector<std::string>{"Successfully mapped drive."});
    ASSERT_EQ(desktop->disks.count("Public"), 1u);
    EXPECT_EQ(desktop->disks["Public"].host, "nas1");
    EXPECT_TRUE(toolkit.buttons[Button::Connect]);
    // The unmount procedure first (nothing listed: no script), then the
    // guest script.
    ASSERT_EQ(desktop->scripts.size(), 1u);
    EXPECT_EQ(desktop->scripts[0],
              composeScript(kScriptMountGuest, {"192.168.77.20", "nas1", "Public", "192.168.77.20"}));
}

TEST_F(Mount, FallsBackToTheAddressThenToThePlainAddress) {
    mountable("smb://@192.168.77.20/Public");
    ctl->btnMountPressed();
    EXPECT_EQ(toolkit.alerts, std::vector<std::string>{"Successfully mapped drive."});
    EXPECT_EQ(desktop->disks["Public"].host, "192.168.77.20");
    std::vector<std::string> mounts;
    for (const auto& c : desktop->calls)
        if (c.rfind("mount ", 0) == 0) mounts.push_back(c);
    EXPECT_EQ(mounts, (std::vector<std::string>{"mount smb://@nas1/Public", "mount smb://@192.168.77.20/Public"}));

    toolkit.alerts.clear();
    desktop->calls.clear();
    desktop->disks.clear();
    desktop->mountable = {"smb://nas1/Public"};
    ctl->btnMountPressed();
    EXPECT_EQ(toolkit.alerts, std::vector<std::string>{"Successfully mapped drive."});
    mounts.clear();
    for (const auto& c : desktop->calls)
        if (c.rfind("mount ", 0) == 0) mounts.push_back(c);
    EXPECT_EQ(mounts, (std::vector<std::string>{"mount smb://@nas1/Public", "mount smb://@192.168.77.20/Public",
                                                "mount smb://nas1/Public"}));
    EXPECT_FALSE(desktop->files.count(kMarker));
}

TEST_F(Mount, WithoutAHostNameOnlyTheAddressIsTried) {
    box()->hostname = "";
    auto mounts = [&] {
        std::vector<std::string> out;
        for (const auto& c : desktop->calls)
            if (c.rfind("mount ", 0) == 0) out.push_back(c);
        return out;
    };
    ctl->btnMountPressed();
    EXPECT_EQ(toolkit.alerts, std::vector<std::string>{"Failed to map drive."});
    EXPECT_EQ(mounts(), std::vector<std::string>{"mount smb://@192.168.77.20/Public"});

    toolkit.alerts.clear();
    desktop->calls.clear();
    mountable("smb://@192.168.77.20/Public");
    ctl->btnMountPressed();
    EXPECT_EQ(toolkit.alerts, std::vector<std::string>{"Successfully mapped drive."});
    EXPECT_EQ(mounts(), std::vector<std::string>{"mount smb://@192.168.77.20/Public"});
    ctl->btnUnmountPressed();
    EXPECT_EQ(toolkit.alerts.back(), "Successfully unmapped drive.");
    EXPECT_TRUE(desktop->disks.empty());
}

TEST_F(Mount, NothingMountsFailedToMap) {
    ctl->btnMountPressed();
    EXPECT_EQ(toolkit.alerts, std::vector<std::string>{"Failed to map drive."});
    EXPECT_TRUE(desktop->files.count(kMarker)) << "the marker survives";
    EXPECT_TRUE(toolkit.buttons[Button::Connect]);
}

TEST_F(Mount, MountingAMountedShareEjectsItFirst) {
    mountable("smb://@nas1/Public");
    desktop->disks["Public"] = {"guest", "nas1", "Public"};
    ctl->btnMountPressed();
    EXPECT_EQ(toolkit.alerts, std::vector<std::string>{"Successfully mapped drive."});
    const auto& calls = desktop->calls;
    const auto eject = std::find(calls.begin(), calls.end(), "eject Public");
    const auto mount = std::find(calls.begin(), calls.end(), "mount smb://@nas1/Public");
    ASSERT_NE(eject, calls.end());
    ASSERT_NE(mount, calls.end());
    EXPECT_LT(eject, mount);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "exists Recycle Bin - Public"), calls.end());
    EXPECT_EQ(desktop->disks.size(), 1u) << "mounted once again, not twice";
}

TEST_F(Mount, UnmountWithAndWithoutADisk) {
    ctl->btnUnmountPressed();
    EXPECT_EQ(toolkit.alerts.back(),
              "Unable to disconnect this drive.\nPlease select a drive to disconnect and verify that the drive is not "
              "being accessed.");
    EXPECT_TRUE(std::none_of(desktop->calls.begin(), desktop->calls.end(),
                             [](const std::string& c) { return c.rfind("eject", 0) == 0; }));

    desktop->disks["Public"] = {"guest", "nas1", "Public"};
    ctl->btnUnmountPressed();
    EXPECT_EQ(toolkit.alerts.back(), "Successfully unmapped drive.");
    EXPECT_TRUE(desktop->disks.empty());

    // A mount listed under another name stays, so the unmount fails.
    desktop->disks["Public"] = {"guest", "nas1", "Public"};
    desktop->extraMountLines = {"//guest@nas1/Public on /Volumes/Public-9 (smbfs, nodev)"};
    ctl->btnUnmountPressed();
    EXPECT_EQ(toolkit.alerts.back().substr(0, 16), "Unable to discon");

    toolkit.selected[1] = -1;
    EXPECT_EQ(ctl->unmountVolume(), Alert::CannotDisconnect);
}

TEST_F(Mount, UnmountLeavesAnotherBoxsShare) {
    // The login name stands in every line; a box of that name owns none of them.
    box()->hostname = "maker";
    desktop->disks["Public"] = {"guest", "nas2", "Public"};
    ctl->btnUnmountPressed();
    EXPECT_EQ(toolkit.alerts.back().substr(0, 16), "Unable to discon") << "nothing of this box to eject";
    EXPECT_EQ(desktop->disks.count("Public"), 1u);
    EXPECT_TRUE(std::none_of(desktop->calls.begin(), desktop->calls.end(),
                             [](const std::string& c) { return c.rfind("eject", 0) == 0; }));
}

// Two boxes with a share of the same name: the second one's disk is
// "Public-1", and stays so once the first is gone. Each unmount finds its
// own box's share by host and share name, in whatever case GVfs lists the
// share, and says so only when something was there to eject.
TEST_F(Mount, UnmountFindsTheShareByItsBoxAndName) {
    auto second = std::make_shared<DeviceData_n>();
    second->hostname = "nas2";
    second->port[0].IP = "192.168.77.21";
    ctl->packager().registry.addDataInfo(second);
    mountable("smb://@nas1/Public");
    mountable("smb://@nas2/Public");
    ctl->btnMountPressed();
    toolkit.selected[0] = 1;
    ctl->btnMountPressed();
    ASSERT_EQ(toolkit.alerts, (std::vector<std::string>{"Successfully mapped drive.", "Successfully mapped drive."}));
    ASSERT_EQ(desktop->disks["Public-1"].host, "nas2");

    toolkit.selected[0] = 0;
    ctl->btnUnmountPressed();
    EXPECT_EQ(toolkit.alerts.back(), "Successfully unmapped drive.");
    EXPECT_EQ(desktop->disks.count("Public"), 0u);
    toolkit.selected[0] = 1;
    ctl->btnUnmountPressed();
    EXPECT_EQ(toolkit.alerts.back(), "Successfully unmapped drive.");
    EXPECT_TRUE(desktop->disks.empty());
    ctl->btnUnmountPressed();
    EXPECT_EQ(toolkit.alerts.back().substr(0, 16), "Unable to discon") << "nothing left to disconnect";

    // The share as GVfs keeps it, in lower case.
    desktop->disks["Public"] = {"guest", "nas2", "public"};
    ctl->btnUnmountPressed();
    EXPECT_EQ(toolkit.alerts.back(), "Successfully unmapped drive.");
    EXPECT_TRUE(desktop->disks.empty());
}

TEST_F(Mount, MountListLines) {
    desktop->extraMountLines = {"/dev/sda1 on / (ext4, local)",
                                "//guest@nas1/Public on /Volumes/Public-1 (smbfs, nodev, nosuid, mounted by user1)",
                                "//guest@nas1/Other on /Volumes/Other (smbfs)"};
    char buffer[1024];
    ASSERT_TRUE(ctl->getRealMountPath(buffer, sizeof buffer, "nas1", "Public"));
    EXPECT_STREQ(buffer, "Public-1");
    EXPECT_FALSE(ctl->getRealMountPath(buffer, sizeof buffer, "nas2", "Public"));
    // Host and share are the line's own fields, whole.
    desktop->extraMountLines = {"//guest@nas10/Public on /Volumes/A (smbfs)", "//guest@nas1/Public2 on /Volumes/B (smbfs)",
                                "//nas1@nas2/Public on /home/nas1/Volumes/C (smbfs, mounted by nas1)",
                                "//admin:@nas1/Public on /Volumes/D (smbfs)"};
    ASSERT_TRUE(ctl->getRealMountPath(buffer, sizeof buffer, "nas1", "Public"));
    EXPECT_STREQ(buffer, "D");
    EXPECT_FALSE(ctl->getRealMountPath(buffer, sizeof buffer, "nas1", "Pub"));
    EXPECT_FALSE(ctl->getRealMountPath(buffer, sizeof buffer, "", "Public"));
    desktop->extraMountLines = {"//guest@nas1/Public on /mnt/Public (smbfs)", "//guest@nas1/Public on /Volumes/ (smbfs)",
                                "//guest@nas1/Public on /Volumes/Public"};
    EXPECT_FALSE(ctl->getRealMountPath(buffer, sizeof buffer, "nas1", "Public")) << "no folder in these lines";
    char small[4];
    desktop->extraMountLines = {"//guest@nas1/Public on /Volumes/Public-1 (smbfs)"};
    ASSERT_TRUE(ctl->getRealMountPath(small, sizeof small, "nas1", "Public"));
    EXPECT_STREQ(small, "Pub");
    desktop->mountCommandWorks = false;
    EXPECT_FALSE(ctl->getRealMountPath(buffer, sizeof buffer, "nas1", "Public"));
}

// Names holding what an address uses ("#", "?", "@", "%", blanks) go into
// the mount address encoded, name the disk as they are, and are found in the
// mount list and unmounted.
TEST_F(Mount, SharesNamedWithAddressSyntaxMountAndUnmount) {
    const std::string name = "a#b@c%d e?f", encoded = "a%23b%40c%25d%20e%3Ff";
    ctl->packager().volumeArray() = {{name, "", false}};
    mountable("smb://@nas1/" + encoded);
    ctl->btnMountPressed();
    EXPECT_EQ(toolkit.alerts, std::vector<std::string>{"Successfully mapped drive."});
    ASSERT_EQ(desktop->scripts.size(), 1u);
    EXPECT_EQ(desktop->scripts[0],
              composeScript(kScriptMountGuest, {"192.168.77.20", "nas1", encoded, "192.168.77.20"}));
    ASSERT_EQ(desktop->disks.count(name), 1u);
    EXPECT_EQ(desktop->disks[name].host, "nas1");

    char folder[1024];
    ASSERT_TRUE(ctl->getRealMountPath(folder, sizeof folder, "nas1", name));
    EXPECT_EQ(std::string(folder), name);
    EXPECT_FALSE(ctl->getRealMountPath(folder, sizeof folder, "nas1", encoded)) << "names compare decoded";
    ctl->btnUnmountPressed();
    EXPECT_EQ(toolkit.alerts.back(), "Successfully unmapped drive.");
    EXPECT_TRUE(desktop->disks.empty());
    EXPECT_EQ(desktop->scripts[1], composeScript(kScriptDiskCheck, {"192.168.77.20", name, "192.168.77.20"}));
    EXPECT_NE(std::find(desktop->calls.begin(), desktop->calls.end(), "eject " + name), desktop->calls.end());

    // Typed credentials too; a folder name holding " (" is read whole.
    toolkit.alerts.clear();
    ctl->packager().volumeArray() = {{"Backup (old)", "", false}};
    mountable("smb://admin:p%40ss%3Aw%25rd%2F%23@192.168.77.20/Backup%20%28old%29");
    ctl->setCalledAction(Action::Mount);
    ctl->openLoginSheet();
    toolkit.setStringValue(Field::UserName, "admin");
    toolkit.setStringValue(Field::Password, "p@ss:w%rd/#");
    ctl->btnOKPressed();
    EXPECT_EQ(toolkit.alerts, std::vector<std::string>{"Successfully mapped drive."});
    ASSERT_EQ(desktop->disks.count("Backup (old)"), 1u);
    ASSERT_TRUE(ctl->getRealMountPath(folder, sizeof folder, "192.168.77.20", "Backup (old)"));
    EXPECT_EQ(std::string(folder), "Backup (old)");
    ctl->btnUnmountPressed();
    EXPECT_EQ(toolkit.alerts.back(), "Successfully unmapped drive.");
    EXPECT_TRUE(desktop->disks.empty());
}

TEST_F(Mount, LockedShareRunsNoScript) {
    toolkit.selected[1] = 1;
    ctl->btnMountPressed();
    EXPECT_EQ(toolkit.alerts, std::vector<std::string>{"Vault is Locked."});
    EXPECT_TRUE(desktop->scripts.empty());
    EXPECT_TRUE(ctl->checkVolumeLocked(1));
    EXPECT_FALSE(ctl->checkVolumeLocked(0));
    EXPECT_FALSE(ctl->checkVolumeLocked(-1));
}

TEST_F(Mount, NoSelectionAlertsTwo) {
    toolkit.selected[1] = -1;
    ctl->btnMountPressed();
    EXPECT_EQ(toolkit.alerts, std::vector<std::string>{"Please select a device in the above section."});
    ctl->executeShell(ScriptKind::GuestByName);
    EXPECT_EQ(toolkit.alerts.size(), 2u);
    ctl->executeShell(ScriptKind::DiskCheck);  // the disk check says nothing
    ctl->executeShell(static_cast<ScriptKind>(9));
    EXPECT_EQ(toolkit.alerts.size(), 2u);
    EXPECT_TRUE(desktop->scripts.empty());
}

TEST_F(Mount, HostileNamesAreRefusedWithoutAScript) {
    struct Case {
        std::string ip, host, share;
    };
    for (const Case& c : {Case{"192.168.77.20", "nas1", "x\" \n do shell script \"touch /tmp/pwn"},
                          Case{"192.168.77.20", "nas\\1", "Public"}, Case{"192.168.77.20", "nas1", "../etc"},
                          Case{"192.168.77.20", "nas1\n", "Public"}, Case{"192.168.77.20/x", "nas1", "Public"},
                          Case{"nas1", "nas1", "Public"}, Case{"", "nas1", "Public"}}) {
        box()->port[0].IP = c.ip;
        box()->hostname = c.host;
        ctl->packager().volumeArray() = {{c.share, "", false}};
        toolkit.selected[1] = 0;
        toolkit.alerts.clear();
        ctl->btnMountPressed();
        EXPECT_EQ(toolkit.alerts, std::vector<std::string>{"Failed to map drive."}) << c.ip << c.host << c.share;
        ctl->btnUnmountPressed();
        EXPECT_EQ(toolkit.alerts.back().substr(0, 16), "Unable to discon");
        EXPECT_TRUE(desktop->scripts.empty()) << c.ip << c.host << c.share;
    }
}

TEST_F(Mount, CredentialsMountFromTheSheet) {
    mountable("smb://admin:s3cret%21@192.168.77.20/Public");
    ctl->setCalledAction(Action::Mount);
    ctl->openLoginSheet();
    EXPECT_EQ(toolkit.fields[Field::UserName].text, "") << "no default user for a mount";
    toolkit.setStringValue(Field::UserName, "admin");
    toolkit.setStringValue(Field::Password, "s3cret!");
    ctl->btnOKPressed();
    EXPECT_EQ(toolkit.alerts, std::vector<std::string>{"Successfully mapped drive."});
    EXPECT_EQ(ctl->pendingAction(), Action::None);
    EXPECT_EQ(desktop->scripts.back(),
              composeScript(kScriptMountCredentials,
                            {"192.168.77.20", "admin", "s3cret%21", "192.168.77.20", "Public", "192.168.77.20"}));

    // A password that would end the script string is refused.
    toolkit.alerts.clear();
    desktop->scripts.clear();
    ctl->setCalledAction(Action::Mount);
    ctl->openLoginSheet();
    toolkit.setStringValue(Field::UserName, "admin");
    toolkit.setStringValue(Field::Password, "a\"b");
    ctl->btnOKPressed();
    EXPECT_EQ(toolkit.alerts, std::vector<std::string>{"Failed to map drive."});
    EXPECT_TRUE(desktop->scripts.empty());
}

TEST_F(Mount, ScriptKindsCarryTheirArguments) {
    ctl->testMountDevice = "10.0.0.7";
    ctl->executeShell(ScriptKind::TestMount);
    ctl->executeShell(ScriptKind::RemoveMarker);
    ctl->executeShell(ScriptKind::MountAsUser);
    // Nothing is mounted: the unmount before each kind runs no script.
    ASSERT_EQ(desktop->scripts.size(), 3u);
    EXPECT_EQ(desktop->scripts[0], composeScript(kScriptTestMount, {"10.0.0.7"}));
    EXPECT_EQ(desktop->scripts[1], composeScript(kScriptRemoveMarker, {"192.168.77.20"}));
    EXPECT_EQ(desktop->scripts.back(),
              composeScript(kScriptMountUser, {"192.168.77.20", "maker", "192.168.77.20", "Public", "192.168.77.20"}));
}

}  // namespace
