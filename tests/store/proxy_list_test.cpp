// The proxy list's file.
#include "store/proxies.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace vantlow {
namespace {

TEST(ProxyList, ComesBackAsItWasSaved) {
    const test::TempFolder folder(test::TempFolder::Name::foreign);
    std::vector<CProxyNode> proxies{*parse_proxy(u"socks5://us%3Aer%20\u00FC:se%3Acret\u20AC@host:1"),
                                    *parse_proxy(u"http://[fe80::1%25e0]:3128")};
    proxies[1].password = u"without a user";
    std::string error;
    ASSERT_TRUE(save_proxies(folder.path(u"new"), proxies, error)) << error;
    std::vector<CProxyNode> again;
    ASSERT_TRUE(load_proxies(folder.path(u"new"), again, error)) << error;
    ASSERT_EQ(again.size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(again[i].kind, proxies[i].kind);
        EXPECT_EQ(again[i].host, proxies[i].host);
        EXPECT_EQ(again[i].port, proxies[i].port);
        EXPECT_EQ(again[i].user, proxies[i].user);
        EXPECT_EQ(again[i].password, proxies[i].password);
    }
    std::vector<std::byte> bytes;
    ASSERT_TRUE(read_file(join_path(folder.path(u"new"), u".proxy"), 10000, bytes).ok());
    const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    EXPECT_EQ(text.find("cret"), std::string::npos);
}

TEST(ProxyList, ADamagedLineIsToldAndAnAbsentFileIsEmpty) {
    const test::TempFolder folder;
    std::vector<CProxyNode> proxies;
    std::string error;
    EXPECT_TRUE(load_proxies(folder.path(), proxies, error));
    EXPECT_TRUE(proxies.empty());
    folder.write(u".proxy", "# by hand\r\nhttp://a:1\r\n\r\nnonsense://b\r\n");
    EXPECT_FALSE(load_proxies(folder.path(), proxies, error));
    EXPECT_NE(error.find("line 4"), std::string::npos) << error;
    proxies.clear();
    // A password that was kept by another user, or elsewhere, is not one.
    EXPECT_EQ(read_proxy_list("http://us@a:1\tother:AAAA\r\r\nhttp://us@b:1\tplain:!!\n", proxies), 0U);
    EXPECT_TRUE(proxies.size() == 2 && proxies[0].password.empty() && proxies[1].password.empty());
    EXPECT_NE(write_proxy_list(proxies).find("\tother:AAAA\n"), std::string::npos) << "it is not lost";
}

}  // namespace
}  // namespace vantlow
