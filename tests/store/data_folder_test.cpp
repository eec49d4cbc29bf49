// Where the data folder is, whose it is, and what lies in it beside the database: proxies and logs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/text.h"
#include "platform/file.h"
#include "store/data_folder.h"
#include "store/job_log.h"
#include "store/proxies.h"
#include "support/temp_folder.h"

namespace vantlow {
namespace {

constexpr char16_t backslash = u'\\';

TEST(DataFolder, stands_beside_the_program_unless_a_setting_says_where) {
    EXPECT_EQ(data_folder({u".\\", u"C:\\Apps\\vantlow.exe", u"Ann", {}, backslash}),
              u"C:\\Apps\\Ann's temp");
    EXPECT_EQ(data_folder({u"D:\\Data", u"C:\\Apps\\vantlow.exe", u"Ann", {}, backslash}),
              u"D:\\Data\\Ann's temp");
    EXPECT_EQ(data_folder({u"D:\\Data\\", u"C:\\Apps\\vantlow.exe", u"Ann", {}, backslash}),
              u"D:\\Data\\Ann's temp");
    EXPECT_EQ(data_folder({u"", u"C:\\vantlow.exe", u"", {}, backslash}), u"C:\\'s temp");
    EXPECT_EQ(data_folder({u".\\", u"/opt/app/vantlow", u"ann", {}, u'/'}), u"/opt/app/ann's temp");
    EXPECT_EQ(data_folder({u"./", u"/vantlow", u"../ann", {}, u'/'}), u"/.._ann's temp");
    EXPECT_EQ(data_folder({u"./", u"", u"ann", {}, u'/'}), u"./ann's temp");
}

TEST(DataFolder, goes_to_the_user_only_where_the_programs_folder_is_closed_and_none_was_named) {
    const auto closed = [](const std::u16string&) { return false; };
    std::u16string asked;
    const auto open = [&asked](const std::u16string& folder) {
        asked = folder;
        return true;
    };
    const DataFolderSources standard{u".\\", u"/opt/app/vantlow", u"ann", u"/data/ann", u'/'};
    EXPECT_EQ(writable_data_folder(standard, open), u"/opt/app/ann's temp");
    EXPECT_EQ(asked, u"/opt/app/ann's temp");
    EXPECT_EQ(writable_data_folder(standard, closed), u"/data/ann/vantlow");

    DataFolderSources named = standard;
    named.setting = u"/disk";
    EXPECT_EQ(writable_data_folder(named, closed), u"/disk/ann's temp");
    DataFolderSources homeless = standard;
    homeless.user_data.clear();
    EXPECT_EQ(writable_data_folder(homeless, closed), u"/opt/app/ann's temp");
}

TEST(DataFolder, is_never_where_programs_are_built) {
    const test::TempFolder folder;
    const std::u16string program = folder.path(u"build/bin/vantlow");
    ASSERT_TRUE(make_folders(folder_of(program)).ok());
    EXPECT_FALSE(is_in_build_folder(program));
    folder.write(u"build/CMakeCache.txt", "");
    EXPECT_TRUE(is_in_build_folder(program));
    EXPECT_TRUE(is_in_build_folder(folder.path(u"build/vantlow")));
    EXPECT_FALSE(is_in_build_folder(folder.path(u"build/packages/unpacked/vantlow")));
}

TEST(CJobLog, keeps_the_last_thousand_lines) {
    CJobLog log;
    for (int i = 0; i < 1500; ++i) log.line(Direction::note, std::to_string(i));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1000U);
    EXPECT_EQ(lines.front().text, "500");
    EXPECT_EQ(lines.back().text, "1499");
    EXPECT_GT(lines.back().time, 1'600'000'000'000LL) << "milliseconds";
}

TEST(CJobLog, lets_nothing_through_that_moves_a_cursor_or_breaks_a_line) {
    CJobLog log;
    log.line(Direction::received,
             "Server: \x1B[2J\r\n\tx\x7F\xC2\x9Bq\xE2\x80\xA8z\xFF\xC3 \xF0\x9F\x98\x80");
    EXPECT_EQ(log.lines()[0].text, "Server:  [2J   x  q z?? \xF0\x9F\x98\x80");
}

TEST(CJobLog, cuts_long_lines_between_characters) {
    for (const std::string& character : {std::string("a"), std::string("\xC3\xA4"),
                                         std::string("\xE4\xBD\xA0"), std::string("\xF0\x9F\x98\x80")}) {
        std::string text = "x";
        while (text.size() < 2 * CLogNode::max_length) text += character;
        CJobLog log;
        log.line(Direction::sent, text);
        const std::string kept = log.lines()[0].text;
        EXPECT_LE(kept.size(), CLogNode::max_length);
        EXPECT_GT(kept.size(), CLogNode::max_length - 4);
        EXPECT_TRUE(is_utf8(kept));
        EXPECT_TRUE(text.starts_with(kept));
    }
}

TEST(CJobLog, hands_on_each_line_once_and_one_at_a_time) {
    std::atomic<int> inside{0};
    int heard = 0;
    CJobLog log([&](const CLogNode& node) {
        EXPECT_EQ(inside.fetch_add(1), 0);
        EXPECT_EQ(node.direction, Direction::error);
        ++heard;
        inside.fetch_sub(1);
    });
    {
        std::vector<std::jthread> writers;
        for (int i = 0; i < 4; ++i) {
            writers.emplace_back([&log] {
                for (int k = 0; k < 500; ++k) log.line(Direction::error, "line");
            });
        }
    }
    EXPECT_EQ(heard, 2000);
    EXPECT_EQ(log.lines().size(), 1000U);
}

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
