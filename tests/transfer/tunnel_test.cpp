// Tunnels through proxies: every byte and every line of the log.
#include <gtest/gtest.h>

#include <array>

#include "base/codes.h"
#include "support/recording_log.h"
#include "support/scripted_server.h"
#include "transfer/connection/base_socket.h"

namespace vantlow::test {
namespace {

using std::chrono::milliseconds;
using namespace std::string_literals;

/// One step of a scripted proxy: what it must receive, then what it sends.
struct Step {
    std::string expected;
    std::string reply;
};

/// A proxy that follows a script, and a connection through it.
class TunnelTest : public testing::Test {
  protected:
    TunnelTest() {
        start_sockets();
        plan.scheme = "test";
        plan.host = "target.example";
        plan.port = 0x1234;
        plan.timeout = milliseconds(10000);
        plan.proxy.host = "127.0.0.1";
    }

    /// Opens a connection through a proxy with that script, which closes behind its last step.
    Result open(int kind, std::vector<Step> steps) {
        received.clear();
        ScriptedServer proxy(
            [&](Exchange& exchange) {
                for (const Step& step : steps) {
                    std::string bytes;
                    if (!exchange.receive(step.expected.size(), bytes)) return;
                    received += bytes;
                    exchange.send_raw(step.reply);
                }
                if (hold) exchange.stall();
            },
            {.raw = true});
        plan.proxy.kind = kind;
        plan.proxy.port = proxy.port();
        CBaseSocket socket(services, log, stop);
        Result result = socket.open(plan);
        if (result.ok()) {
            std::vector<std::byte> bytes(first_words);
            EXPECT_TRUE(socket.receive_exactly(bytes).ok()) << log.all();
            spoken.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        } else {
            EXPECT_FALSE(socket.is_open());
        }
        proxy.stop();  // what it received is complete
        std::string expected;
        for (const Step& step : steps) expected += step.expected;
        EXPECT_EQ(to_hex(std::as_bytes(std::span(received))), to_hex(std::as_bytes(std::span(expected))));
        return result;
    }

    /// The log behind "Connected.", with each line's direction in front.
    [[nodiscard]] std::vector<std::string> lines() const {
        std::vector<std::string> found;
        bool connected = false;
        for (const auto& line : log.lines()) {
            if (connected) found.push_back(mark(line.direction) + line.text);
            connected = connected || line.text == "Connected.";
        }
        return found;
    }
    static std::string mark(Direction direction) {
        return std::array{"- ", "> ", "! ", "< "}.at(static_cast<std::size_t>(direction));
    }

    RecordingLog log;
    StopSource stop;
    ConnectionServices services;
    ConnectPlan plan;
    std::string received;
    std::string spoken;
    std::size_t first_words = 0;  ///< bytes of the server behind the handshake
    bool hold = false;            ///< the proxy does not close behind its script
};

using Lines = std::vector<std::string>;

TEST_F(TunnelTest, Socks4SendsTheAddressOrLeavesTheNameToTheProxy) {
    first_words = 3;
    const std::string granted = "\0\x5A\x11\x22\x33\x33\x33\x33"s;
    EXPECT_TRUE(open(4, {{"\x04\x01\x12\x34\0\0\0\x01\0target.example\0"s, granted + "abc"}}).ok());
    EXPECT_EQ(spoken, "abc");
    EXPECT_EQ(lines(), (Lines{"> Socks4: 04 01", "< Socks4: 00 90"}));
    plan.proxy.user = "us";
    EXPECT_TRUE(open(4, {{"\x04\x01\x12\x34\0\0\0\x01us\0target.example\0"s, granted + "abc"}}).ok());
    plan.host = "10.20.30.40";
    EXPECT_TRUE(open(4, {{"\x04\x01\x12\x34\x0A\x14\x1E\x28us\0"s, "\0\0\0\0\0\0\0\0abc"s}}).ok())
        << "0 is a success too";
    EXPECT_TRUE(log.has("Connecting proxy to 127.0.0.1:" + std::to_string(plan.proxy.port)));
}

TEST_F(TunnelTest, Socks5OffersWhatItHasAndSendsEachKindOfAddress) {
    first_words = 3;
    const std::string granted = "\x05\0\0\x01\x01\x02\x03\x04\x43\x21"s;
    EXPECT_TRUE(
        open(5, {{"\x05\x01\0"s, "\x05\0"s}, {"\x05\x01\0\x03\x0Etarget.example\x12\x34"s, granted + "abc"}})
            .ok());
    EXPECT_EQ(lines(),
              (Lines{"> Socks5: 05 01", "< Socks5: 05 00", "> Socks5: 05 01 DOMAINNAME", "< Socks5: 05 00"}));
    plan.host = "10.20.30.40";
    plan.proxy.user = "us";
    plan.proxy.password = "secret";
    EXPECT_TRUE(open(5, {{"\x05\x02\x02\0"s, "\x05\x02"s},
                         {"\x01\x02us\x06secret"s, "\x01\0"s},
                         {"\x05\x01\0\x01\x0A\x14\x1E\x28\x12\x34"s, granted + "abc"}})
                    .ok());
    for (const char* line :
         {"Socks5: 05 02", "Socks5: 05 01 (USERNAME/PASSWORD)", "Socks5: 01 00", "Socks5: 05 01 IP V4"})
        EXPECT_TRUE(log.has(line)) << line;
    EXPECT_FALSE(log.has("secret"));
    plan.host = "2001:db8::7";
    EXPECT_TRUE(
        open(5, {{"\x05\x02\x02\0"s, "\x05\0"s},
                 {"\x05\x01\0\x04\x20\x01\x0D\xB8\0\0\0\0\0\0\0\0\0\0\0\x07\x12\x34"s, granted + "abc"}})
            .ok())
        << "no login where the proxy wants none";
    EXPECT_TRUE(log.has("Socks5: 05 01 IP V6"));
}

TEST_F(TunnelTest, ALongSocks5ReplyDoesNotReachTheProtocol) {
    first_words = 3;
    const Step greeting{"\x05\x01\0"s, "\x05\0"s};
    const std::string request = "\x05\x01\0\x03\x0Etarget.example\x12\x34"s;
    EXPECT_TRUE(open(5, {greeting, {request, "\x05\0\0\x04"s + std::string(18, 'x') + "abc"}}).ok());
    EXPECT_EQ(spoken, "abc");
    EXPECT_TRUE(open(5, {greeting, {request, "\x05\0\0\x03\x0A"s + std::string(12, 'x') + "abc"}}).ok());
    EXPECT_EQ(spoken, "abc");
    // A short name makes a reply that is shorter than the usual one, and nobody waits for more.
    for (const std::string& reply : {"\x05\0\0\x03\x01hpp"s, "\x05\0\0\x03\x02hhpp"s}) {
        EXPECT_TRUE(open(5, {greeting, {request, reply + "abc"}}).ok());
        EXPECT_EQ(spoken, "abc");
    }
    EXPECT_EQ(open(5, {greeting, {request, "\x05\x04"s}}).code, Code::proxy_refused);
    // One that says so and sends ten bytes: a second is lost, not the connection.
    first_words = 0;
    hold = true;
    const auto begun = Clock::now();
    EXPECT_TRUE(open(5, {greeting, {request, "\x05\0\0\x04xxxxxx"s}}).ok());
    EXPECT_LT(Clock::now() - begun, milliseconds(3000));
}

TEST_F(TunnelTest, NamesAreResolvedHereWhenAskedFor) {
    plan.proxy.resolve_here = true;
    plan.host = "localhost";
    EXPECT_TRUE(open(4, {{"\x04\x01\x12\x34\x7F\0\0\x01\0"s, "\0\x5A\0\0\0\0\0\0"s}}).ok());
}

TEST_F(TunnelTest, RefusalsOfSocksTellTheirReason) {
    struct Case {
        int kind;
        unsigned code;
        Code result;
        const char* text;
    };
    const std::array cases{
        Case{4, 91, Code::tunnel_refused, "request rejected or failed."},
        Case{4, 92, Code::proxy_refused,
             "request rejected becasue SOCKS server cannot connect to identd on the client."},
        Case{4, 93, Code::proxy_refused,
             "request rejected because the client program and identd report different user-ids."},
        Case{4, 77, Code::proxy_refused, nullptr},
        Case{5, 1, Code::proxy_refused, "general SOCKS server failure."},
        Case{5, 2, Code::proxy_refused, "connection not allowed by ruleset."},
        Case{5, 3, Code::proxy_refused, "Network unreachable."},
        Case{5, 4, Code::proxy_refused, "Host unreachable."},
        Case{5, 5, Code::proxy_refused, "Connection refused."},
        Case{5, 6, Code::proxy_refused, "TTL expired."},
        Case{5, 7, Code::proxy_refused, "Command not supported."},
        Case{5, 8, Code::proxy_refused, "Address type not supported."},
        Case{5, 9, Code::proxy_refused, "to X'FF' unassigned."},
        Case{5, 10, Code::proxy_refused, nullptr},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(std::to_string(one.kind) + " " + std::to_string(one.code));
        const std::size_t errors = log.texts(Direction::error).size();
        const auto code = static_cast<char>(one.code);
        Result result;
        if (one.kind == 4) {
            result =
                open(4, {{"\x04\x01\x12\x34\0\0\0\x01\0target.example\0"s, "\0"s + code + "\0\0\0\0\0\0"s}});
        } else {
            result = open(
                5, {{"\x05\x01\0"s, "\x05\0"s},
                    {"\x05\x01\0\x03\x0Etarget.example\x12\x34"s, "\x05"s + code + "\0\x01\0\0\0\0\0\0"s}});
        }
        EXPECT_EQ(result.code, one.result);
        const auto texts = log.texts(Direction::error);
        ASSERT_EQ(texts.size(), errors + (one.text != nullptr ? 1 : 0));
        if (one.text != nullptr) {
            EXPECT_EQ(texts.back(), one.text);
        }
    }
}

TEST_F(TunnelTest, ALoginThatSocks5RefusesIsToldApart) {
    plan.proxy.user = "us";
    plan.proxy.password = "bad";
    Result result = open(5, {{"\x05\x02\x02\0"s, "\x05\xFF"s}});
    EXPECT_EQ(result.code, Code::proxy_refused);
    EXPECT_EQ(lines().back(), "! Unknown authentication mode.");
    result = open(5, {{"\x05\x02\x02\0"s, "\x05\x02"s},
                      {"\x01\x02us\x03"
                       "bad"s,
                       "\x01\x01"s}});
    EXPECT_EQ(result.code, Code::proxy_refused);
    EXPECT_TRUE(result.about_credentials);
    EXPECT_EQ(lines().back(), "! general SOCKS server failure.");
}

TEST_F(TunnelTest, WhatCannotBeSentIsRefusedBeforeItIs) {
    plan.proxy.user = std::string(256, 'u');
    EXPECT_EQ(open(5, {}).code, Code::tunnel_refused);
    plan.proxy.user.clear();
    plan.host = std::string(256, 'h');
    EXPECT_EQ(open(5, {}).code, Code::tunnel_refused);
    plan.host.clear();
    EXPECT_EQ(open(4, {}).code, Code::tunnel_refused);
    EXPECT_EQ(open(11, {}).code, Code::tunnel_refused);
}

TEST_F(TunnelTest, ConnectIsSentLineByLine) {
    first_words = 3;
    const std::string request = "CONNECT target.example:4660 HTTP/1.1\r\n\r\n";
    EXPECT_TRUE(open(11, {{request, "HTTP/1.1 200 Connection established\r\nVia: x\r\n\r\nabc"}}).ok());
    EXPECT_EQ(spoken, "abc");
    EXPECT_EQ(lines(), (Lines{"> CONNECT target.example:4660 HTTP/1.1",
                              "< HTTP/1.1 200 Connection established", "< Via: x"}));
    plan.proxy.user = "Aladdin";
    plan.proxy.password = "open sesame";
    plan.host = "::1";
    const std::string login =
        "CONNECT [::1]:4660 HTTP/1.1\r\nProxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n";
    EXPECT_TRUE(open(11, {{login, "HTTP/1.0 200 \r\n\r\nabc"}}).ok());
    EXPECT_FALSE(log.has("QWxhZGRpbjpvcGVuIHNlc2FtZQ"));
    EXPECT_TRUE(open(11, {{login, "HTTP/1.1 200 OK\nVia: x\n\nabc"}}).ok()) << "lines may end with LF alone";
    EXPECT_EQ(spoken, "abc");
    plan.want_connect = true;
    EXPECT_TRUE(open(10, {{login, "HTTP/1.1 200 OK\r\n\r\nabc"}}).ok());
    plan.want_connect = false;
    EXPECT_TRUE(open(10, {{"", "abc"}}).ok()) << "a plain request needs no tunnel";
}

TEST_F(TunnelTest, ConnectEndsWithTheFirstLineOfARefusal) {
    hold = true;  // nothing follows that line
    const std::string request = "CONNECT target.example:4660 HTTP/1.1\r\n\r\n";
    for (const char* status :
         {"407 Proxy Authentication Required", "502 Bad Gateway", "201 Created", "abc"}) {
        const auto begun = Clock::now();
        const Result result = open(11, {{request, "HTTP/1.1 "s + status + "\r\n"}});
        EXPECT_EQ(result.code, Code::proxy_refused) << status;
        EXPECT_EQ(result.about_credentials, status[2] == '7');
        EXPECT_LT(Clock::now() - begun, milliseconds(1000));
    }
}

// A proxy that ends at any byte of any handshake is a failure that a retry may mend.
TEST_F(TunnelTest, ACutAnywhereIsTransient) {
    const std::string whole = "HTTP/1.1 200 OK\r\nA: b\r\n\r\n";
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        const Result result =
            open(11, {{"CONNECT target.example:4660 HTTP/1.1\r\n\r\n", whole.substr(0, cut)}});
        EXPECT_EQ(result.code, Code::transient) << cut;
    }
    for (std::size_t cut = 0; cut < 8; ++cut) {
        const Result result = open(
            4, {{"\x04\x01\x12\x34\0\0\0\x01\0target.example\0"s, "\0\x5A\0\0\0\0\0\0"s.substr(0, cut)}});
        EXPECT_EQ(result.code, Code::transient) << cut;
    }
    EXPECT_EQ(open(5, {{"\x05\x01\0"s, "\x05"s}}).code, Code::transient);
    EXPECT_TRUE(log.has("Closed."));
    hold = true;
    plan.timeout = milliseconds(100);
    EXPECT_EQ(open(5, {{"\x05\x01\0"s, "\x05"s}}).code, Code::transient);
    EXPECT_TRUE(log.has("Timeout."));
}

TEST_F(TunnelTest, AStopEndsAHandshake) {
    hold = true;
    std::thread stopper([this] {
        std::this_thread::sleep_for(milliseconds(100));
        stop.request();
    });
    const auto begun = Clock::now();
    EXPECT_EQ(open(5, {{"\x05\x01\0"s, "\x05"s}}).code, Code::stopped);
    EXPECT_LT(Clock::now() - begun, milliseconds(400));
    stopper.join();
}

}  // namespace
}  // namespace vantlow::test
