// Jobs that were interrupted, resources that change, disks that fail.
#include "job_fixture.h"
#include "support/fault_hook.h"

namespace vantlow::test {
namespace {

constexpr std::size_t size = 600'000;
const std::string content = make_content(3, size);
const std::string other_content = make_content(4, size);

class ResumeTest : public JobTest {
  protected:
    /// Runs a job until some of it is there, then stops it; leaves partial file and state.
    void interrupt(FileServer& server, std::int64_t after, int connections = 2) {
        auto job = make_job(server.url16(), connections);
        Run running(*this, *job, {});
        ASSERT_TRUE(running.wait_for_done(after)) << log.all();
        running.thread().stop();
        EXPECT_EQ(running.end().result.code, Code::stopped);
        ASSERT_TRUE(only({u"file.bin.vantlow", u"file.bin.vantlow-job"}));
    }
    JobOutcome go_on(FileServer& server, int connections = 2) {
        server.release();
        auto job = earlier_job(server.url16(), connections);
        if (!job) job = make_job(server.url16(), connections);
        return run(*job);
    }
};

TEST_F(ResumeTest, ContinuesFromWhatIsThere) {
    FileServer server(FileResource{.content = content, .hold_after = 100'000});
    interrupt(server, 200'000);
    // One connection: where two cut each other's segments, what was sent beyond a cut comes twice.
    const JobOutcome outcome = go_on(server, 1);
    EXPECT_LE(outcome.received, static_cast<std::int64_t>(size - 200'000));
    expect_file(outcome, content);
}

TEST_F(ResumeTest, StateHoldsNoSecrets) {
    FileServer server(FileResource{.content = content, .hold_after = 100'000});
    const std::string port = std::to_string(server.server().port());
    auto job = make_job(to_utf16("http://ann:topsecret@127.0.0.1:" + port + "/file.bin"), 2);
    job->cookie = u"hidden=1";
    {
        Run running(*this, *job, {});
        ASSERT_TRUE(running.wait_for_done(200'000));
    }
    const std::string state = folder.read(u"file.bin.vantlow-job");
    for (const char16_t* secret : {u"topsecret", u"hidden"}) {
        const std::u16string_view wide(secret);
        EXPECT_EQ(state.find(std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2)),
                  std::string::npos);
    }
    EXPECT_NE(earlier_job(to_utf16("http://ann:topsecret@127.0.0.1:" + port + "/file.bin")), nullptr);
}

TEST_F(ResumeTest, AnotherVersionStartsOver) {
    const struct {
        const char* name;
        std::function<void(FileResource&)> change;
        std::string expected;
    } cases[] = {
        {"the same size and date, another tag",
         [](FileResource& r) {
             r.content = other_content;
             r.etag = "\"v2\"";
         },
         other_content},
        {"shrunk", [](FileResource& r) { r.content = other_content.substr(0, 50'000); },
         other_content.substr(0, 50'000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileServer server(FileResource{.content = content, .hold_after = 100'000});
        interrupt(server, 200'000);
        server.change("/file.bin", [&](FileResource& r) {
            r.hold_after = std::string::npos;
            c.change(r);
        });
        const JobOutcome outcome = go_on(server);
        EXPECT_EQ(outcome.restarts, 1);
        EXPECT_TRUE(log.has("The file on the server is newer, download it again."));
        expect_file(outcome, c.expected);
    }
}

TEST_F(ResumeTest, WithoutValidatorsTheJointsAreCompared) {
    for (const bool changes : {false, true}) {
        SCOPED_TRACE(changes ? "changed" : "same");
        FileServer server(
            FileResource{.content = content, .etag = "", .last_modified = "", .hold_after = 100'000});
        interrupt(server, 200'000);
        server.change("/file.bin", [&](FileResource& r) {
            r.hold_after = std::string::npos;
            if (changes) r.content = other_content;
        });
        const JobOutcome outcome = go_on(server);
        expect_file(outcome, changes ? other_content : content);
        EXPECT_EQ(outcome.received < static_cast<std::int64_t>(size), !changes)
            << "continued only where it is the same";
    }
}

// Both versions have zeros where the job goes on, and differ but little in front of them: the nearest bytes
// that vary are compared.
TEST_F(ResumeTest, AJointInZerosIsComparedFromTheBytesInFrontOfThem) {
    constexpr std::size_t zeros = 40'000;
    std::string before = content;
    before.replace(zeros, 160'000, 160'000, '\0');
    for (const bool changes : {false, true}) {
        SCOPED_TRACE(changes ? "changed" : "same");
        std::string now = before;
        if (changes) now.replace(17'000, zeros - 17'000, other_content, 17'000, zeros - 17'000);
        FileServer server(
            FileResource{.content = before, .etag = "", .last_modified = "", .hold_after = 120'000});
        interrupt(server, 80'000, 1);
        server.change("/file.bin", [&](FileResource& r) {
            r.hold_after = std::string::npos;
            r.content = now;
        });
        std::atomic<std::int64_t> first_asked{-1};
        server.set_interceptor([&](Exchange& exchange) {
            std::int64_t none = -1;
            first_asked.compare_exchange_strong(none, exchange.request().range_first.value_or(0));
            return false;
        });
        const JobOutcome outcome = go_on(server, 1);
        EXPECT_GT(first_asked, 0);
        EXPECT_LT(first_asked, static_cast<std::int64_t>(zeros)) << "zeros are compared with zeros";
        EXPECT_EQ(outcome.restarts, changes ? 1 : 0);
        expect_file(outcome, now);
    }
}

// The new version has the old one's bytes where the comparison begins, and they come by themselves.
TEST_F(ResumeTest, AJointAgreesOnlyWhereAllOfItDoes) {
    constexpr std::size_t same = 1000;
    FileServer server(
        FileResource{.content = content, .etag = "", .last_modified = "", .hold_after = 100'000});
    interrupt(server, 50'000, 1);
    std::string now = other_content;
    std::atomic<bool> is_begun{false};
    server.set_interceptor([&](Exchange& exchange) {
        const auto first = exchange.request().range_first;
        if (!first) return exchange.answer(200, "OK", now);
        const auto at = static_cast<std::size_t>(*first);
        if (!is_begun.exchange(true)) now.replace(at, same, content, at, same);
        exchange.send_head(206, "Partial Content",
                           {{"Content-Length", std::to_string(size - at)},
                            {"Content-Range", "bytes " + std::to_string(at) + "-" + std::to_string(size - 1) +
                                                  "/" + std::to_string(size)}});
        exchange.send(std::string_view(now).substr(at, same / 2));
        exchange.stall(std::chrono::milliseconds(50));
        exchange.send(std::string_view(now).substr(at + same / 2));
        exchange.close();
        return true;
    });
    const JobOutcome outcome = go_on(server, 1);
    EXPECT_EQ(outcome.restarts, 1);
    expect_file(outcome, now);
}

TEST_F(ResumeTest, OfAServerWithoutRangesNothingCountsAsDoneAfterAStop) {
    FileServer server(FileResource{.content = content, .accept_ranges = false, .hold_after = 100'000});
    auto job = make_job(server.url16(), 2);
    {
        Run running(*this, *job, {});
        ASSERT_TRUE(log.wait_for(message_text(Message::cannot_resume))) << log.all();
        ASSERT_TRUE(running.wait_for_done(100'000));
        running.thread().stop();
        EXPECT_EQ(running.end().result.code, Code::stopped);
        EXPECT_TRUE(running.thread().safe_copy()->segments.empty());
    }
    EXPECT_TRUE(only({}));
    EXPECT_TRUE(job->segments.empty()) << "done says more than is there";
    EXPECT_EQ(job->file_size, static_cast<std::int64_t>(size));
    EXPECT_TRUE(log.has("cannot be continued later"));
    server.release();
    expect_file(run(*job), content);
}

TEST_F(ResumeTest, AChangeWhileItRunsNeverMixesVersions) {
    FileServer server(FileResource{.content = content, .hold_after = 100'000});
    auto job = make_job(server.url16(), 3);
    Run running(*this, *job, {});
    ASSERT_TRUE(running.wait_for_done(300'000));
    // What runs goes on with the old bytes; later connections meet the new ones.
    server.change("/file.bin", [](FileResource& r) {
        r.content = other_content;
        r.last_modified = "Mon, 07 Nov 1994 08:49:37 GMT";
        r.etag = "\"v2\"";
        r.hold_after = std::string::npos;
    });
    server.release();
    const JobOutcome outcome = running.end();
    ASSERT_EQ(outcome.result.code, Code::ok) << outcome.result.message() << log.all();
    const bool old_whole = file_has(outcome.path, content);
    EXPECT_TRUE(old_whole || file_has(outcome.path, other_content));
}

TEST_F(ResumeTest, DamagedOrForeignLeftoversAreNotTrusted) {
    FileServer server(FileResource{.content = content, .hold_after = 100'000});
    interrupt(server, 200'000);
    // The partial file lost its end.
    {
        File partial;
        ASSERT_TRUE(partial.open(folder.path(u"file.bin.vantlow"), OpenMode::write_existing).ok());
        ASSERT_TRUE(partial.resize(1000).ok());
    }
    EXPECT_EQ(go_on(server).result.code, Code::ok) << log.all();
    bool right = false;
    for (const auto& name : folder.names()) right = right || file_has(folder.path(name), content);
    EXPECT_TRUE(right);
}

TEST_F(ResumeTest, AnAbandonedPartialFileIsUsedAgain) {
    folder.write(u"file.bin.vantlow", std::string(2 * size, 'x'));
    FileServer server(FileResource{.content = content});
    auto job = make_job(server.url16(), 2);
    expect_file(run(*job), content);
}

TEST_F(ResumeTest, AFullDiskKeepsWhatIsThere) {
    FileServer server(FileResource{.content = content});
    set(setting::data_buffer, 64);
    {
        FullDisk disk(300'000);
        const HookInPlace hook(disk);
        auto job = make_job(server.url16(), 2);
        const JobOutcome outcome = run(*job);
        EXPECT_EQ(outcome.result.code, Code::local_file) << outcome.result.message();
        EXPECT_GT(disk.refused(), 0);
        disk.free(10'000'000);
    }
    EXPECT_FALSE(folder.has(u"file.bin"));
    auto job = earlier_job(server.url16(), 2);
    if (!job) job = make_job(server.url16(), 2);
    expect_file(run(*job), content);
}

TEST_F(ResumeTest, EveryFailingOperationIsTold) {
    FileServer server(FileResource{.content = content});
    const std::pair<Operation, FileFault> cases[] = {{Operation::open, FileFault::access},
                                                     {Operation::write, FileFault::no_space},
                                                     {Operation::flush, FileFault::other},
                                                     {Operation::rename, FileFault::access}};
    for (const auto& [operation, fault] : cases) {
        SCOPED_TRACE(static_cast<int>(operation));
        FailNth failing(operation, 1, fault, 1, u"file");
        auto job = make_job(server.url16(), 2);
        JobOutcome outcome;
        {
            const HookInPlace hook(failing);
            outcome = run(*job);
        }
        EXPECT_GT(failing.failed(), 0);
        EXPECT_EQ(outcome.result.code, Code::local_file) << outcome.result.message();
        EXPECT_FALSE(folder.has(u"file.bin"));
        EXPECT_TRUE(log.has("Writing to file error."));
    }
    const JobOutcome last = go_on(server);
    EXPECT_EQ(last.result.code, Code::ok) << log.all();
    EXPECT_TRUE(file_has(last.path, content));
}

TEST_F(ResumeTest, SavedPositionsAreOnTheDisk) {
    RecordingHook recorder;
    std::vector<RecordingHook::Range> lost;
    FileServer server(FileResource{.content = content, .rate = 150'000});
    {
        const HookInPlace hook(recorder);
        auto job = make_job(server.url16(), 2);
        Run running(*this, *job, {});
        const auto until = Clock::now() + std::chrono::seconds(10);
        const auto is_saved = [&] {
            return path_kind(folder.path(u"file.bin.vantlow-job")) == PathKind::file;
        };
        while (!is_saved() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(is_saved());
        // The power goes: the state as it is, and the partial file without what was not flushed.
        const std::string state = folder.read(u"file.bin.vantlow-job");
        lost = recorder.unflushed(folder.path(u"file.bin.vantlow"));
        const std::string partial = folder.read(u"file.bin.vantlow");
        running.thread().stop();
        running.end();
        folder.write(u"file.bin.vantlow-job", state);
        folder.write(u"file.bin.vantlow", partial);
    }
    ASSERT_TRUE(lose_ranges(folder.path(u"file.bin.vantlow"), lost).ok());
    server.change("/file.bin", [](FileResource& r) { r.rate = 0; });
    const JobOutcome outcome = go_on(server);
    EXPECT_LT(outcome.received, static_cast<std::int64_t>(size))
        << "the state was worth nothing" << log.all();
    expect_file(outcome, content);
}

// The positions are being saved while an answer makes the job begin anew.
TEST_F(ResumeTest, NothingIsContinuedOfWhatWasThrownAway) {
    HoldUntilLogged hold(log, message_text(Message::cannot_resume),
                         [](Operation operation, std::int64_t) { return operation == Operation::flush; });
    FileServer server(FileResource{
        .content = content, .ignore_range = true, .reset_after = 120'000, .break_times = 1, .rate = 100'000});
    server.set_interceptor([&](Exchange& exchange) {
        while (exchange.request().range_first && !hold.reached &&
               exchange.stall(std::chrono::milliseconds(2))) {
        }
        return false;
    });
    auto job = make_job(server.url16());
    {
        const HookInPlace in_place(hold);
        Run running(*this, *job, {});
        ASSERT_TRUE(log.wait_for("Start receiving data.", 2)) << log.all();
        EXPECT_TRUE(hold.released) << log.all();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(running.thread().safe_copy()->segments.empty());
        running.thread().stop();
        EXPECT_EQ(running.end().result.code, Code::stopped);
    }
    EXPECT_TRUE(only({})) << "a state that promises what is not there, or bytes that nothing can continue";
}

// Bytes that wait in the write-behind buffer are no reason to look at no joint.
TEST_F(ResumeTest, AfterABreakTheJointIsComparedToo) {
    for (const int data_buffer : {16, 512}) {
        SCOPED_TRACE(data_buffer);
        set(setting::data_buffer, data_buffer);
        FileServer server(
            FileResource{.content = content, .etag = "", .last_modified = "", .close_after = 70'000});
        std::atomic<int> requests{0};
        server.set_interceptor([&](Exchange&) {
            if (requests++ > 0) {
                server.change("/file.bin", [](FileResource& r) {
                    r.content = other_content;
                    r.close_after = -1;
                });
            }
            return false;
        });
        auto job = make_job(server.url16());
        expect_file(run(*job), other_content);
    }
}

// What is saved from then on finds the file again, although there was no time to save a state.
TEST_F(ResumeTest, BeforeItHasItsNameAFileIsKnownByNameAndSize) {
    FileServer server(FileResource{.content = content});
    auto job = make_job(server.url16("/file.bin"));
    std::atomic<CTransferMainThread*> thread{nullptr};
    std::unique_ptr<CJobNode> known;
    bool had_its_name = true;
    RunOptions options;
    options.before_name = [&](const std::u16string& path, std::int64_t length) {
        while (thread == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        known = thread.load()->safe_copy();
        had_its_name = path_kind(path) != PathKind::none;
        EXPECT_EQ(path, folder.path(u"file.bin"));
        EXPECT_EQ(length, static_cast<std::int64_t>(content.size()));
    };
    Run running(*this, *job, std::move(options));
    thread = &running.thread();
    EXPECT_EQ(running.end().result.code, Code::ok) << log.all();
    EXPECT_FALSE(had_its_name);
    ASSERT_NE(known, nullptr);
    EXPECT_EQ(known->path, folder.path(u"file.bin"));
    EXPECT_EQ(known->file_size, static_cast<std::int64_t>(content.size()));
}

}  // namespace
}  // namespace vantlow::test
