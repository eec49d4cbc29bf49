// Jobs that go well, and those whose server is only clumsy.
#include <filesystem>
#include <set>

#include "job_fixture.h"
#include "platform/file_marks.h"
#include "support/fault_hook.h"

namespace vantlow::test {
namespace {

constexpr std::size_t size = 1'000'000;
const std::string content = make_content(1, size);

TEST_F(JobTest, FetchesAFileOverOneConnection) {
    FileServer server(FileResource{.content = content});
    auto job = make_job(server.url16());
    const JobOutcome outcome = run(*job);
    EXPECT_EQ(outcome.path, folder.path(u"file.bin"));
    expect_file(outcome, content);
    EXPECT_EQ(outcome.received, static_cast<std::int64_t>(size));
    EXPECT_EQ(outcome.size, static_cast<std::int64_t>(size));
    EXPECT_EQ(server.server().request_count(), 1U);
    EXPECT_TRUE(log.has("Download completed."));
}

TEST_F(JobTest, SharesTheFileAmongItsConnections) {
    FileServer server(FileResource{.content = content, .rate = 400'000});
    auto job = make_job(server.url16(), 4);
    const auto begun = Clock::now();
    const JobOutcome outcome = run(*job);
    // One connection takes 2.5 s at this pace.
    EXPECT_LT(Clock::now() - begun, std::chrono::milliseconds(1800));
    expect_file(outcome, content);
    EXPECT_GE(server.server().most_open_connections(), 4);
    EXPECT_TRUE(log.has("This site can resume broken downloads."));
    std::set<std::int64_t> starts;
    for (const auto& request : server.server().requests()) {
        EXPECT_FALSE(request.head.range_last.has_value()) << "ranges are open-ended";
        const bool fresh = starts.insert(request.head.range_first.value_or(0)).second;
        EXPECT_TRUE(fresh) << "two requests for one place";
    }
}

TEST_F(JobTest, SmallFilesAndEmptyOnesNeedOneConnection) {
    FileServer server(FileResource{.content = "x"});
    server.set("/empty.bin", FileResource{});
    auto job = make_job(server.url16(), 8);
    expect_file(run(*job), "x");
    auto empty = make_job(server.url16("/empty.bin"), 8);
    EXPECT_EQ(run(*empty).result.code, Code::finished_empty);
    EXPECT_TRUE(file_has(folder.path(u"empty.bin"), ""));
    EXPECT_EQ(server.server().connection_count(), 1U) << "the connection was to be kept";
}

TEST_F(JobTest, TakesBodiesOfEveryShape) {
    const struct {
        const char* name;
        FileResource resource;
    } cases[] = {
        {"chunked", {.content = content, .chunked = true}},
        {"chunked in single bytes", {.content = content.substr(0, 3000), .chunked = true, .chunk_size = 1}},
        {"until close", {.content = content, .accept_ranges = false, .with_length = false}},
        {"HTTP/1.0", {.content = content, .http10 = true}},
        {"206 without being asked", {.content = content, .always_206 = true}},
        {"longer than its length", {.content = content, .length_shift = -1000}},
        {"no ranges", {.content = content, .accept_ranges = false}},
        {"no validators", {.content = content, .etag = "", .last_modified = ""}},
        {"chunked with a length", {.content = content, .more = {{"Content-Length", "17"}}, .chunked = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileServer server(c.resource);
        auto job = make_job(server.url16(), 4);
        const auto expected = static_cast<std::size_t>(static_cast<std::int64_t>(c.resource.content.size()) +
                                                       c.resource.length_shift);
        expect_file(run(*job), std::string_view(c.resource.content).substr(0, expected));
    }
}

TEST_F(JobTest, UnpacksGzipAndSaysWhenItCannot) {
    FileServer server(FileResource{.content = content, .gzip = true});
    auto job = make_job(server.url16(), 4);
    expect_file(run(*job), content);
    EXPECT_TRUE(log.has("File size unknown, can't start other parts."));
    // A part that names the size of the packed bytes says nothing of the file's.
    FileServer part(FileResource{.content = content, .gzip = true, .always_206 = true});
    auto whole = make_job(part.url16(), 4);
    whole->file_name = u"part.bin";
    expect_file(run(*whole), content);

    libraries = {};
    auto without = make_job(server.url16());
    const JobOutcome outcome = run(*without);
    EXPECT_EQ(outcome.result.code, Code::unsupported);
    EXPECT_NE(outcome.result.message().find("\" not found?"), std::string::npos) << outcome.result.message();
    EXPECT_TRUE(only({}));
}

// Servers label archives by their name; the file that was asked for is the archive.
TEST_F(JobTest, KeepsWhatIsPackedAsItCame) {
    const struct {
        const char* path;
        Headers labels;
    } cases[] = {
        {"/a.tar.gz", {{"Content-Encoding", "gzip"}}},
        {"/a", {{"Content-Encoding", "x-gzip"}, {"Content-Type", "application/x-tgz; x=y"}}},
        {"/b", {{"Content-Encoding", "gzip"}, {"Content-Disposition", "attachment; filename=b.tgz"}}},
        {"/c.bin", {{"Content-Encoding", "br"}}},
        {"/d.bin", {{"Content-Encoding", "utf-8"}}},
        {"/e.bin", {{"Content-Encoding", "identity, identity"}}},
    };
    const std::string archive = gzip_stored(content);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        FileServer server;
        server.set(c.path, FileResource{.content = archive, .more = c.labels, .rate = 4'000'000});
        auto job = make_job(server.url16(c.path), 3);
        expect_file(run(*job), archive);
        EXPECT_GE(server.server().most_open_connections(), 2) << "in parts, like any file";
    }
    EXPECT_TRUE(log.has("The content coding \"br\" is left as it is: the file is kept as it comes."));
}

TEST_F(JobTest, NamesComeFromTheServerAndStayInTheFolder) {
    const struct {
        const char* disposition;
        const char* path;
        std::u16string name;
    } cases[] = {
        {"attachment; filename=\"report.pdf\"", "/x", u"report.pdf"},
        {"attachment; filename=\"fallback\"; filename*=UTF-8''%E2%82%AC%20rates.txt", "/x",
         u"\u20AC rates.txt"},
        {"attachment; filename=\"../../etc/passwd\"", "/x", u"passwd"},
        {"attachment; filename=\"C:\\\\Windows\\\\evil.exe\"", "/x", u"evil.exe"},
        {"attachment; filename=\"con.txt\"", "/x", u"_con.txt"},
        {"attachment; filename=.netrc", "/x", u"_.netrc"},
        {"attachment; filename=\"k.bin.vantlow-job\"", "/x", u"k.bin.vantlow-job_"},
        {"attachment; filename=\"K.BIN.Vantlow. .\"", "/x", u"K.BIN.Vantlow_"},
        {"attachment; filename=\"k.bin.wrong-hash\"", "/x", u"k.bin.wrong-hash_"},
        {"", "/a%20b%2Fc", u"c"},
        {"", "/noextension", u"noextension"},
        {"", "/folder/?q=1", u"index"},
        {"", "/..%2f..", u"index"},
    };
    FileServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.disposition) + " " + c.path);
        FileResource resource{.content = "abc"};
        if (c.disposition[0] != '\0') resource.more = {{"Content-Disposition", c.disposition}};
        const std::string_view path(c.path);
        server.set(std::string(path.substr(0, path.find('?'))), resource);
        auto job = make_job(server.url16(c.path));
        const JobOutcome outcome = run(*job);
        EXPECT_EQ(to_utf8(outcome.path), to_utf8(folder.path(c.name)));
        expect_file(outcome, "abc");
    }
}

TEST_F(JobTest, FollowsRedirectsOfEveryKindButNotForEver) {
    FileServer server(FileResource{.content = "here"});
    const std::string target = server.url();
    server.set_interceptor([&](Exchange& exchange) {
        const std::string& path = exchange.request().target;
        if (path == "/absolute") return exchange.answer(301, "Moved", "gone", {{"Location", target}});
        if (path == "/rooted") return exchange.answer(302, "Found", "", {{"Location", "/file.bin"}});
        if (path == "/dir/relative")
            return exchange.answer(307, "Temporary", "", {{"Location", "..\\file.bin"}});
        if (path == "/host") return exchange.answer(308, "Permanent", "", {{"Location", target.substr(5)}});
        if (path == "/loop") return exchange.answer(303, "See Other", "", {{"Location", "/loop"}});
        if (path == "/other") return exchange.answer(302, "Found", "", {{"Location", "javascript:alert(1)"}});
        if (path == "/nowhere") return exchange.answer(304, "Not Modified", "");
        return false;
    });
    for (const char* path : {"/absolute", "/rooted", "/dir/relative", "/host"}) {
        SCOPED_TRACE(path);
        auto job = make_job(server.url16(path));
        const JobOutcome outcome = run(*job);
        EXPECT_EQ(to_utf8(name_of(outcome.path)), "file.bin");
        expect_file(outcome, "here");
    }
    for (const auto& [path, code] : {std::pair{"/loop", Code::too_many_redirects},
                                     {"/other", Code::server_error},
                                     {"/nowhere", Code::server_error}}) {
        SCOPED_TRACE(path);
        auto job = make_job(server.url16(path));
        EXPECT_EQ(run(*job).result.code, code);
    }
    EXPECT_TRUE(only({}));
}

TEST_F(JobTest, AppliesTheOverwriteRule) {
    FileServer server(FileResource{.content = "new"});
    folder.write(u"file.bin", "old");
    auto renamed = make_job(server.url16());
    EXPECT_EQ(to_utf8(name_of(run(*renamed).path)), "file(1).bin");
    EXPECT_TRUE(log.has("Destination file exists, auto rename."));

    set(setting::overwrite_rule, 1);
    auto cancelled = make_job(server.url16());
    EXPECT_EQ(run(*cancelled).result.code, Code::cancelled);
    EXPECT_TRUE(file_has(folder.path(u"file.bin"), "old"));

    set(setting::overwrite_rule, 2);
    auto overwritten = make_job(server.url16());
    EXPECT_EQ(run(*overwritten).result.code, Code::ok);
    EXPECT_TRUE(file_has(folder.path(u"file.bin"), "new"));
    EXPECT_TRUE(only({u"file(1).bin", u"file.bin"}));
}

TEST_F(JobTest, TwoJobsOfOneNameDoNotShareAFile) {
    FileServer server(FileResource{.content = content, .hold_after = 50'000});
    auto first = make_job(server.url16());
    auto second = make_job(server.url16());
    Run one(*this, *first, {});
    ASSERT_TRUE(one.wait_for_done(50'000));
    Run two(*this, *second, {});
    ASSERT_TRUE(log.wait_for("Temporary file exists, auto rename.")) << log.all();
    server.release();
    EXPECT_EQ(one.end().result.code, Code::ok);
    EXPECT_EQ(two.end().result.code, Code::ok);
    EXPECT_TRUE(file_has(folder.path(u"file.bin"), content));
    EXPECT_TRUE(file_has(folder.path(u"file(1).bin"), content));
    EXPECT_TRUE(only({u"file(1).bin", u"file.bin"}));
}

TEST_F(JobTest, ALinkInPlaceOfTheUnfinishedFileIsNotWrittenThrough) {
    FileServer server(FileResource{.content = content});
    folder.write(u"mine", "mine");
    std::error_code failed;
    std::filesystem::create_symlink(to_utf8(folder.path(u"mine")), to_utf8(folder.path(u"file.bin.vantlow")),
                                    failed);
    if (failed) GTEST_SKIP() << "links cannot be made here";
    auto job = make_job(server.url16());
    EXPECT_EQ(run(*job).result.code, Code::ok);
    EXPECT_TRUE(file_has(folder.path(u"mine"), "mine"));
    EXPECT_TRUE(file_has(folder.path(u"file(1).bin"), content));
}

TEST_F(JobTest, ChecksTheHashOfTheWholeFile) {
    FileServer server(FileResource{.content = "abc"});
    Digest digest(DigestKind::sha256);
    digest.update(std::as_bytes(std::span("abc", 3)));
    const ExpectedHash right{DigestKind::sha256, digest.finish()};
    RunOptions options;
    options.hash = right;
    auto job = make_job(server.url16());
    EXPECT_EQ(run(*job, options).result.code, Code::ok);
    options.hash->digest[0] ^= std::byte{1};
    auto wrong = make_job(server.url16());
    wrong->file_name = u"other.bin";
    EXPECT_EQ(run(*wrong, options).result.code, Code::hash_differs);
    EXPECT_TRUE(only({u"file.bin", u"other.bin.wrong-hash"}));
}

TEST_F(JobTest, AllocatesTheWholeFileFirstWhenToldTo) {
    set(setting::allocate_space, 1);
    FileServer server(FileResource{.content = content, .hold_after = 1000});
    auto job = make_job(server.url16());
    Run running(*this, *job, {});
    ASSERT_TRUE(running.wait_for_done(1000));
    File partial;
    ASSERT_TRUE(partial.open(folder.path(u"file.bin.vantlow"), OpenMode::read).ok());
    EXPECT_EQ(partial.size(), static_cast<std::int64_t>(size));
    partial.close();
    server.release();
    expect_file(running.end(), content);
}

// Two parts that meet in the buffer are written as one.
TEST_F(JobTest, PartsThatAreWrittenTogetherAreBothThere) {
    set(setting::data_buffer, 16);
    set(setting::disk_buffer, 4096);
    FileServer server(FileResource{.content = content, .rate = 1'000'000});
    auto job = make_job(server.url16(), 2);
    const JobOutcome outcome = run(*job);
    expect_file(outcome, content);
    EXPECT_LE(outcome.received, static_cast<std::int64_t>(size + size / 4)) << "fetched more than once";
}

TEST_F(JobTest, MarksTheFileBeforeItHasItsNameWithWhereItCameFrom) {
    FileServer server(FileResource{.content = "program"});
    server.set_interceptor([&](Exchange& exchange) {
        return exchange.request().target == "/moved" &&
               exchange.answer(302, "Found", "", {{"Location", "/file.bin?for=me"}});
    });
    server.set("/file.bin?for=me", FileResource{.content = "program"});
    const std::string origin = zone_identifier({server.url("/file.bin?for=me"), "http://site/page?q=1"});
    const auto fetch = [&] {
        std::u16string address = server.url16("/moved");
        auto job = make_job(address.insert(address.find(u"//") + 2, u"user:secret@"));
        job->referer = u"http://me:secret@site/page?q=1";
        return run(*job);
    };
    {
        RecordingHook hook;
        const HookInPlace in_place(hook);
        ASSERT_EQ(fetch().result.code, Code::ok) << log.all();
        const auto entries = hook.entries();
        const auto begin = std::find_if(entries.begin(), entries.end(),
                                        [](const auto& entry) { return entry.operation == Operation::mark; });
        ASSERT_NE(begin, entries.end());
        EXPECT_EQ(to_utf8(begin->path), to_utf8(folder.path(u"file.bin.vantlow")));
        EXPECT_EQ(begin->length, static_cast<std::int64_t>(origin.size())) << origin;
        EXPECT_TRUE(std::any_of(begin, entries.end(),
                                [](const auto& entry) { return entry.operation == Operation::rename; }));
        EXPECT_EQ(hook.count(Operation::mark), 1U);
    }
    std::vector<std::byte> mark;
    const FileError read = read_file(folder.path(u"file.bin:Zone.Identifier"), 4096, mark);
    EXPECT_EQ(read.ok(), can_bear_mark(folder.path(u"file.bin")));
    if (read.ok()) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(mark.data()), mark.size()), origin);
    }
    ASSERT_TRUE(only({u"file.bin"}));
    {
        FailNth failing(Operation::mark, 1, FileFault::access);
        const HookInPlace in_place(failing);
        EXPECT_EQ(fetch().result.code, Code::ok) << "the mark is not worth a job";
        EXPECT_TRUE(log.has("The file could not be marked as coming from the internet")) << log.all();
    }
    set(setting::mark_zone, 0);
    RecordingHook hook;
    const HookInPlace in_place(hook);
    EXPECT_EQ(fetch().result.code, Code::ok);
    EXPECT_EQ(hook.count(Operation::mark), 0U);
}

TEST_F(JobTest, SendsWhatTheJobAsksForToItsServerAloneAndTellsTheLogNoSecret) {
    FileServer other(FileResource{.content = "abc"});
    FileServer server;
    server.set_interceptor([&](Exchange& exchange) {
        return exchange.answer(302, "Found", "", {{"Location", other.url()}});
    });
    std::u16string address = server.url16("/x");
    auto job = make_job(address.insert(address.find(u"//") + 2, u"ann:topsecret@"));
    job->referer = u"http://from.example/";
    job->agent = u"Tester/1";
    job->cookie = u"session=hidden";
    EXPECT_EQ(run(*job).result.code, Code::ok);
    const std::pair<const char*, const char*> fields[] = {{"Authorization", "Basic YW5uOnRvcHNlY3JldA=="},
                                                          {"Referer", "http://from.example/"},
                                                          {"User-Agent", "Tester/1"},
                                                          {"Cookie", "session=hidden"}};
    for (const auto& [name, value] : fields)
        EXPECT_EQ(server.server().requests().at(0).head.field(name), value);
    for (const char* name : {"Authorization", "Cookie"})
        EXPECT_FALSE(other.server().requests().at(0).head.field(name)) << name;
    for (const char* secret : {"topsecret", "YW5uOnRvcHNlY3JldA==", "hidden"})
        EXPECT_FALSE(log.has(secret)) << log.all();
}

}  // namespace
}  // namespace vantlow::test
