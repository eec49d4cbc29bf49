// Documents fetched into memory, and proxies tested: whoever asks, one client does it.
#include "transfer/http/client.h"

#include <gtest/gtest.h>

#include "base/codes.h"
#include "base/text.h"
#include "platform/file.h"
#include "platform/process.h"
#include "support/content.h"
#include "support/recording_log.h"
#include "support/scripted_server.h"
#include "transfer/http/validate.h"

namespace vantlow::test {
namespace {

using std::chrono::milliseconds;

class HttpClientTest : public testing::Test {
  protected:
    HttpClientTest() { start_sockets(); }

    Outcome<HttpDocument> fetch(const ScriptedServer& server, const char* path, std::size_t most) {
        HttpErrand errand;
        errand.address = server.url16(path);
        errand.timeout = milliseconds(5000);
        errand.http.agent = u"tester";
        return fetch_document({services, libraries, log, stop}, errand, most);
    }

    RecordingLog log;
    StopSource stop;
    LibraryTables libraries = load_libraries(folder_of(program_path()));
    ConnectionServices services;
};

TEST_F(HttpClientTest, FetchesADocumentWhereverItIs) {
    const std::string content = make_content(3, 100'000);
    ScriptedServer server([&](Exchange& exchange) {
        const std::string& path = exchange.request().target;
        if (path == "/moved") {
            exchange.answer(302, "Found", "gone", {{"Location", "packed"}, {"Set-Cookie", "a=1"}});
        } else if (path == "/packed") {
            exchange.answer(200, "OK", gzip_stored(content), {{"Content-Encoding", "gzip"}});
        } else if (path == "/circle") {
            exchange.answer(302, "Found", "", {{"Location", "/circle"}});
        } else if (path == "/film") {
            exchange.answer(302, "Found", "", {{"Location", "mms://127.0.0.1/film"}});
        } else if (path == "/login") {
            exchange.answer(401, "Who", "", {{"WWW-Authenticate", "Basic realm=x"}});
        } else if (path == "/busy") {
            exchange.answer(429, "Slower");
        } else if (path == "/cut") {
            exchange.send_raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
            exchange.close();
        } else {
            exchange.answer(404, "Not Found", "nothing here");
        }
    });
    const auto moved = fetch(server, "/moved", content.size());
    ASSERT_TRUE(moved.ok()) << log.all();
    EXPECT_EQ(moved->bytes, content);
    EXPECT_EQ(moved->answer.address, server.url16("/packed"));
    EXPECT_EQ(server.connection_count(), 1U) << "one connection does for both";
    EXPECT_EQ(server.requests().back().head.field("Cookie"), "a=1");
    const std::pair<const char*, Code> failures[] = {
        {"/packed", Code::server_error},  // one byte too long
        {"/circle", Code::too_many_redirects}, {"/film", Code::moved},
        {"/login", Code::credentials_refused}, {"/cut", Code::transient},
        {"/none", Code::server_error},         {"/busy", Code::busy},
    };
    for (const auto& [path, code] : failures)
        EXPECT_EQ(fetch(server, path, content.size() - 1).failure().code, code) << path;
}

TEST_F(HttpClientTest, AStopEndsAFetchInItsBody) {
    ScriptedServer server([&](Exchange& exchange) {
        exchange.send_raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
        stop.request();
        exchange.stall();
    });
    const auto begun = Clock::now();
    EXPECT_EQ(fetch(server, "/", 100).failure().code, Code::stopped);
    EXPECT_LT(Clock::now() - begun, milliseconds(1000));
}

TEST_F(HttpClientTest, AProxyIsTestedWithItsOwnFewLines) {
    int status = 200;
    ScriptedServer proxy([&](Exchange& exchange) { exchange.answer(status, "Word"); });
    ProxyPlan plan;
    plan.kind = ProxyPlan::http;
    plan.host = "127.0.0.1";
    plan.port = proxy.port();
    plan.user = "us";
    plan.password = "pw";
    const auto test = [&](const std::string& address) {
        ProxyTest result;
        CValidateThread thread(services, log, stop, {{plan}, address, milliseconds(5000)},
                               [&](std::size_t, const ProxyTest& one) { result = one; });
        EXPECT_TRUE(thread.start().ok());
        thread.join();
        return result;
    };
    const ProxyTest good = test("http://host.example:81?q");
    EXPECT_TRUE(good.ok && good.text.starts_with("Proxy server OK, elapsed ")) << good.text;
    EXPECT_EQ(
        proxy.requests().back().head.raw,
        "GET http://host.example:81?q/ HTTP/1.1\r\nHost: host.example:81\r\nProxy-Authorization: Basic " +
            to_base64("us:pw") + "\r\n\r\n");
    status = 407;
    const ProxyTest refused = test("http://me:secret@host.example/a");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.status, 407);
    EXPECT_FALSE(log.has("secret") || log.has(to_base64("us:pw"))) << log.all();
    plan.kind = ProxyPlan::direct;
    EXPECT_EQ(test("ftp://host.example/").result.code, Code::invalid_url);
}

}  // namespace
}  // namespace vantlow::test
