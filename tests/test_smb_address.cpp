// SMB addresses as both programs write and read them: every part
// percent-encoded, and read back as it was.
#include "smb_address.h"

#include <gtest/gtest.h>

using namespace qs::shares;

namespace {

TEST(SmbAddress, PartsThatWouldChangeTheAddressAreEncoded) {
    EXPECT_EQ(encodeAddressPart("a#b@c%d e?f"), "a%23b%40c%25d%20e%3Ff");
    EXPECT_EQ(encodeAddressPart("x/y:z\\"), "x%2Fy%3Az%5C");
    EXPECT_EQ(encodeAddressPart("\xC3\xA9t\xC3\xA9"), "%C3%A9t%C3%A9");  // "été" in UTF-8
    EXPECT_EQ(encodeAddressPart(".."), "%2E%2E");
    EXPECT_EQ(encodeAddressPart("Volume_1-a~Z9"), "Volume_1-a~Z9");
    EXPECT_EQ(encodeHost("192.168.0.20"), "192.168.0.20");
    EXPECT_EQ(encodeHost("vsb-lab.local"), "vsb-lab.local");
    EXPECT_EQ(encodeHost("nas@1/x"), "nas%401%2Fx");

    EXPECT_EQ(smbUri("192.168.0.20", "Recycle Bin - Volume_1"), "smb://192.168.0.20/Recycle%20Bin%20-%20Volume_1/");
    EXPECT_EQ(smbUri("10.0.0.5", "a%b#c?d"), "smb://10.0.0.5/a%25b%23c%3Fd/");
    EXPECT_EQ(smbAddress({"ad min", "p@ss:w/rd", "10.0.0.5", "a@b"}), "smb://ad%20min:p%40ss%3Aw%2Frd@10.0.0.5/a%40b");
    EXPECT_EQ(smbAddress({"", std::nullopt, "nas1", "Public"}), "smb://@nas1/Public");
    EXPECT_EQ(smbAddress({std::nullopt, std::nullopt, "nas1", "Public"}), "smb://nas1/Public");
}

TEST(SmbAddress, ReadsBackWhatWasWritten) {
    std::string everyByte;
    for (int c = 1; c < 256; ++c) everyByte += static_cast<char>(c);
    for (const std::string& name : {std::string("a#b@c%d e?f"), std::string("\xC3\xA9t\xC3\xA9"), std::string(".."),
                                    std::string("%41"), everyByte}) {
        const SmbAddress written{name, name, "192.168.77.20", name};
        const auto read = parseSmbAddress(smbAddress(written));
        ASSERT_TRUE(read) << smbAddress(written);
        EXPECT_EQ(read->user, written.user);
        EXPECT_EQ(read->password, written.password);
        EXPECT_EQ(read->host, written.host);
        EXPECT_EQ(read->share, name);

        const auto root = parseSmbAddress(smbUri("nas1", name));
        ASSERT_TRUE(root);
        EXPECT_FALSE(root->user);
        EXPECT_EQ(root->host, "nas1");
        EXPECT_EQ(root->share, name);
    }
    // Guest, empty password, and a root as GVfs names it ("@" left as it is
    // in the path, lower-case hex).
    const auto guest = parseSmbAddress("smb://@nas1/Public");
    ASSERT_TRUE(guest);
    EXPECT_EQ(guest->user, "");
    EXPECT_FALSE(guest->password);
    const auto user = parseSmbAddress("smb://maker:@nas1/Public");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->user, "maker");
    EXPECT_EQ(user->password, "");
    const auto root = parseSmbAddress("smb://admin@127.0.0.9/a%23b@c%25d%3f/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->user, "admin");
    EXPECT_EQ(root->host, "127.0.0.9");
    EXPECT_EQ(root->share, "a#b@c%d?");

    for (const char* bad : {"http://nas1/Public", "smb://nas1", "smb://nas1/", "smb:///Public", "smb://@/Public",
                            "smb://nas1/a/b", "smb://nas1/a%2", "smb://nas1/a%zz", "smb://nas1/a%00b",
                            "smb://u%4:p@nas1/Public", "smb://u:p%@nas1/Public"})
        EXPECT_FALSE(parseSmbAddress(bad)) << bad;
    EXPECT_FALSE(decodeAddressPart("%"));
    EXPECT_EQ(decodeAddressPart("%2e%2E"), "..");
}

}  // namespace

// Share names compare as SMB compares them: the case of letters of any
// script aside, nothing else.
TEST(SmbAddress, ShareNamesIgnoreTheCaseOfLetters) {
    EXPECT_TRUE(sameShareName("Public", "public"));
    EXPECT_TRUE(sameShareName("\xC3\x96" "ffentlich", "\xC3\xB6" "ffentlich"));  // Öffentlich, öffentlich
    EXPECT_FALSE(sameShareName("Public", "Publi"));
    EXPECT_FALSE(sameShareName("Public", "Publik"));
    EXPECT_FALSE(sameShareName("a\xC3", "a\xC3\x96"));  // a cut sequence is its own byte
}
