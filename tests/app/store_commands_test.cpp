// The commands on the job store, by the program itself.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/codes.h"
#include "base/digest.h"
#include "base/text.h"
#include "platform/folder.h"
#include "store_run.h"
#include "support/file_server.h"

namespace vantlow::test {
namespace {

using nlohmann::json;

class StoreCommands : public StoreRun {};

// A moment in UTC (ISO 8601) of this form, in which each d is a digit.
void expect_a_moment(const json& value, std::string_view form) {
    std::string shape = value.is_string() ? value.get<std::string>() : value.dump();
    for (char& c : shape) c = c >= '0' && c <= '9' ? 'd' : c;
    EXPECT_EQ(shape, form) << value.dump();
}

TEST_F(StoreCommands, file_show_move_and_remove_jobs) {
    const std::string id = add({u"--category", u"Completed", u"--paused", u"--referer", u"http://r/", u"-n",
                                u"7", u"-d", folder.path(u"\u00E4 b"), u"http://u:secret@h/a%20b?q#f"});
    const json all = list();
    ASSERT_EQ(all.size(), 1U);
    const json expected{{"id", id},
                        {"address", "http://h/a%20b?q#f"},
                        {"category", "Completed"},
                        {"folder", folder.utf8_path("\u00E4 b")},
                        {"file", ""},
                        {"size", nullptr},
                        {"done", 0},
                        {"state", "stopped"},
                        {"connections", 7},
                        {"comment", ""},
                        {"referer", "http://r/"},
                        {"agent", ""}};
    EXPECT_EQ(all[0], expected);
    const json shown = json::parse(ok({u"show", u"--json", to_utf16(id.substr(0, 6))}));
    EXPECT_EQ(shown["segments"], json::array());
    EXPECT_EQ(shown["finished"], nullptr);
    expect_a_moment(shown["created"], "dddd-dd-ddTdd:dd:ddZ");
    EXPECT_EQ(ok({u"show", to_utf16(id)}).find("secret"), std::string::npos);

    ok({u"category", u"add", u"Music", u"--folder", folder.path(u"m")});
    ok({u"category", u"add", u"Live", u"--parent", u"Music"});
    ok({u"move", u"Music/Live", to_utf16(id)});
    EXPECT_EQ(list({u"--category", u"music"})[0]["category"], "Live") << "and those below it";
    EXPECT_EQ(json::parse(ok({u"category", u"list", u"--json"})).size(), 4U);
    ok({u"category", u"remove", u"Live"});
    EXPECT_EQ(list()[0]["category"], "Music");
    add({u"http://h/in-root"});
    EXPECT_EQ(list({u"--category", u"Music"}).size(), 1U);
    ok({u"remove", to_utf16(id)});
    EXPECT_EQ(list().size(), 1U);
}

TEST_F(StoreCommands, set_times_and_rules_and_tell_them) {
    const auto told = [this](const std::vector<std::u16string>& words) {
        std::vector<std::u16string> all{u"--json", u"schedule"};
        all.insert(all.end(), words.begin(), words.end());
        return json::parse(ok(all));
    };
    EXPECT_EQ(told({})["plan"], nullptr);
    ok({u"schedule", u"set", u"--days", u"mon-wed", u"--at", u"22:00", u"--until", u"6:00"});
    ok({u"schedule", u"set", u"--days", u"fri"});
    const json plan = told({u"show"})["plan"];
    EXPECT_EQ(plan["days"], json::array({"fri"}));
    EXPECT_EQ(plan["start"], "22:00");
    EXPECT_EQ(plan["stop"], "06:00");
    expect_a_moment(plan["next"], "dddd-dd-ddTdd:dd:ddZ");

    const std::string id =
        add({u"--at", u"2099-01-01T10:00Z", u"--until", u"2099-01-02 11:00", u"http://h/a.iso"});
    EXPECT_EQ(state_of(id), "stopped");
    json job = told({})["jobs"][0];
    EXPECT_EQ(job["next"], (json{{"action", "start"}, {"at", "2099-01-01T10:00:00Z"}}));
    EXPECT_EQ(job["entries"].size(), 2U);
    ok({u"schedule", to_utf16(id), u"--at", u"22:00", u"--until", u"06:00", u"--days", u"fri"});
    job = told({to_utf16(id)})["jobs"][0];
    EXPECT_EQ(job["entries"][1], (json{{"action", "stop"}, {"at", "06:00"}, {"days", {"sat"}}}));
    ok({u"schedule", u"plan", to_utf16(id)});
    EXPECT_EQ(told({})["jobs"][0]["plan"], true);
    ok({u"schedule", u"off", to_utf16(id)});
    ok({u"schedule", u"off"});
    EXPECT_EQ(told({}), (json{{"plan", nullptr}, {"jobs", json::array()}}));

    ok({u"category", u"add", u"Discs"});
    ok({u"category", u"rule", u"Discs", u"*.ISO", u"example.org"});
    EXPECT_EQ(ok({u"category", u"rule", u"Discs"}), ".iso example.org\n");
    EXPECT_EQ(run({u"settings", u"list"}).err, "");
    add({u"http://h/b.iso?x"});
    add({u"--category", u"Downloading", u"http://h/c.iso"});
    EXPECT_EQ(list({u"--category", u"Discs"}).size(), 1U);
    ok({u"category", u"remove", u"Discs"});
    EXPECT_EQ(ok({u"settings", u"list"}).find("Rules"), std::string::npos);
}

TEST_F(StoreCommands, say_what_is_wrong) {
    add({u"http://h/a"});
    struct Case {
        std::vector<std::u16string> words;
        int status;
    };
    const Case cases[] = {
        {{u"show", u"0123"}, 1},
        {{u"list", u"--category", u"none"}, 1},
        {{u"move", u"none", u"00"}, 1},
        {{u"category", u"remove", u"Downloading"}, 1},
        {{u"category", u"add", u"completed"}, 1},
        {{u"import", folder.path(u"missing")}, 1},
        {{u"export", folder.path(u"no/folder")}, 1},
        {{u"export", u"x", u"--fields", u"Size"}, 2},
        {{u"export", u"x", u"--text-delimiter", u","}, 2},
        {{u"add"}, 2},
        {{u"add", u"--at", u"2001-01-01 10:00", u"http://h/a"}, 2},
        {{u"schedule", u"set"}, 2},
        {{u"schedule", u"set", u"--at", u"2099-01-01 10:00"}, 2},
        {{u"schedule", u"--at", u"22:00"}, 2},
        {{u"schedule", u"plan"}, 2},
        {{u"schedule", u"off", u"--at", u"22:00"}, 2},
        {{u"schedule", u"0123", u"--days", u"someday"}, 2},
        {{u"schedule", u"0123", u"--at", u"22:00", u"--every", u"1s"}, 2},
        {{u"settings", u"set", u"Schedule/StartTime", u"soon"}, 2},
        {{u"category", u"rule", u"Downloading", u".iso"}, 1},
        {{u"category", u"rule", u"Completed", u"http://a/"}, 1},
        {{u"add", u"-o", u"x", u"http://h/a", u"http://h/b"}, 2},
        {{u"stop"}, 2},
        {{u"settings", u"get", u"NoSlash"}, 2},
        {{u"settings", u"get", u"Not/There"}, 1},
        {{u"settings", u"set", u"Not/There", u"1"}, 2},
        {{u"settings", u"unset", u"Not/There"}, 2},
        {{u"settings", u"set", u"Performance/MaxJobs", u"many"}, 2},
        {{u"--set", u"Performance/MaxJob=5", u"list"}, 2},
        {{u"--set", u"Performance/MaxJobs=5x", u"list"}, 2},
    };
    for (const Case& c : cases) {
        const RunResult result = run(c.words);
        EXPECT_EQ(result.status, c.status) << to_utf8(c.words[0]) << ": " << result.err;
        EXPECT_FALSE(result.err.empty()) << to_utf8(c.words[0]);
    }
    EXPECT_EQ(list().size(), 1U);
}

TEST_F(StoreCommands, name_the_settings_that_may_have_been_meant) {
    struct Case {
        const char16_t* said;
        const char* told;
    };
    for (const Case& c : {Case{u"Performance/MaxJob", "Did you mean Performance/MaxJobs?"},
                          Case{u"download/MaxPerServer", "Did you mean Connection/MaxPerServer?"},
                          Case{u"Connection/SpeedLimit", "Did you mean Connection/Speed Limit"},
                          Case{u"Xyzzy/Plugh", "vantlow settings describe"}}) {
        const RunResult result = run({u"settings", u"set", c.said, u"1"});
        EXPECT_NE(result.err.find(c.told), std::string::npos) << result.err;
    }
    EXPECT_EQ(ok({u"settings", u"get", u"performance/maxjobs"}), "3\n") << "its default";
    const RunResult large = run({u"settings", u"set", u"Performance/MaxJobs", u"5000"});
    EXPECT_EQ(large.status, 0);
    EXPECT_NE(large.err.find("1 to 1000"), std::string::npos) << large.err;
    EXPECT_EQ(ok({u"settings", u"get", u"Performance/MaxJobs", u"--json"}), "\"5000\"\n");
    folder.write(u"settings.ini", "[Performance]\nMaxJobs=many\nMinJobs=1\n");
    const std::string told = run({u"settings", u"list"}).err;
    EXPECT_NE(told.find("not \"many\""), std::string::npos) << told;
    EXPECT_NE(told.find("no setting Performance/MinJobs"), std::string::npos) << told;
    ok({u"settings", u"unset", u"Performance/MinJobs"});
}

TEST_F(StoreCommands, keep_nothing_in_the_folder_that_the_program_was_built_in) {
    if (path_separator() == u'\\') GTEST_SKIP() << "the user's own folder is the system's there";
    RunOptions options = environment();
    options.environment[0].second = u"";  // VANTLOW_DATA_DIR
    EXPECT_EQ(run_vantlow({u"add", u"--paused", u"http://h/a"}, options).status, 0);
    EXPECT_TRUE(folder.has(u"xdg-data/vantlow/.database"));
}

// Below the folder that the setting names there is one of the user.
std::u16string users_folder(const TempFolder& folder, const std::u16string& base) {
    std::vector<FolderEntry> entries;
    static_cast<void>(list_folder(folder.path(base), entries));
    return entries.empty() ? base : join_path(base, entries.front().name);
}

TEST_F(StoreCommands, take_the_jobs_along_to_another_data_folder) {
    RunOptions options = environment();
    options.environment[0].second = u"";  // VANTLOW_DATA_DIR
    const auto said = [&](const std::vector<std::u16string>& words) {
        const RunResult result = run_vantlow(words, options);
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    };
    const auto choose = [&](std::u16string_view base) {
        said({u"settings", u"set", u"Settings/DataFolder", folder.path(base)});
    };
    const auto jobs = [&] { return json::parse(said({u"list", u"--json"})).size(); };
    choose(u"one");
    said({u"add", u"--paused", u"http://h/a"});
    const std::u16string one = users_folder(folder, u"one");
    ASSERT_TRUE(make_folders(folder.path(one + u"/torrents")).ok());
    folder.write(one + u"/torrents/x.torrent", "of a job");
    choose(u"two");
    const std::u16string two = users_folder(folder, u"two");
    EXPECT_TRUE(folder.has(two + u"/.database"));
    EXPECT_EQ(folder.read(two + u"/torrents/x.torrent"), "of a job");
    EXPECT_FALSE(folder.has(one + u"/.database"));
    EXPECT_EQ(jobs(), 1U);
    // A folder with jobs of its own keeps them, and nothing is replaced.
    run({u"--data-dir", folder.path(one), u"add", u"--paused", u"http://h/b"});
    run({u"--data-dir", folder.path(one), u"add", u"--paused", u"http://h/c"});
    choose(u"one");
    EXPECT_EQ(jobs(), 2U);
    choose(u"two");
    EXPECT_EQ(jobs(), 1U);
    // So does one that was noted as the next one, and was used by its name then.
    File held;
    ASSERT_TRUE(held.open_alone(folder.path(two + u"/.lock"), OpenMode::write).ok());
    choose(u"three");
    const std::u16string three = users_folder(folder, u"three");
    EXPECT_TRUE(folder.has(three + u"/.database")) << "as it was saved";
    run({u"--data-dir", folder.path(three), u"add", u"--paused", u"http://h/d"});
    held.close();
    EXPECT_EQ(jobs(), 2U);
    EXPECT_TRUE(folder.has(two + u"/.database"));
}

TEST_F(StoreCommands, export_and_import_into_another_data_folder) {
    ok({u"category", u"add", u"Music"});
    add({u"--category", u"Music", u"-n", u"3", u"--agent", u"a \"b\", c", u"http://h/one"});
    add({u"http://h/two,three"});
    const std::u16string file = folder.path(u"jobs.txt");
    ok({u"export", file, u"--fields", u"Agent,Threads,StartMode"});
    const RunResult result = run({u"--data-dir", folder.path(u"other"), u"import", file});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "2 jobs\n");
    const json other = json::parse(run({u"--data-dir", folder.path(u"other"), u"list", u"--json"}).out);
    ASSERT_EQ(other.size(), 2U);
    EXPECT_EQ(other[1]["agent"], "a \"b\", c");
    EXPECT_EQ(other[1]["connections"], 3);
    EXPECT_EQ(other[0]["address"], "http://h/two,three");
    folder.write(u"links", "http://h/1\nnothing\n");
    EXPECT_EQ(ok({u"import", folder.path(u"links")}), "1 job\nline 2: skipped: no address\n");
}

TEST_F(StoreCommands, start_runs_jobs_here_and_files_them) {
    const std::string content = make_content(1, 3'000'000);
    FileServer server;
    server.set("/a.bin", {content});
    server.set("/b.bin", {content});
    const std::string id = add({u"-d", folder.path(u"d"), server.url16("/a.bin")});
    const std::string other = add({u"-d", folder.path(u"d"), server.url16("/b.bin")});
    const std::string bad = add({u"-d", folder.path(u"d"), u"--retries", u"0", u"http://127.0.0.1:1/x"});
    EXPECT_EQ(run({u"start", to_utf16(id)}).status, 0);
    EXPECT_EQ(state_of(id), "finished");
    EXPECT_EQ(state_of(other), "waiting");
    const json shown = json::parse(ok({u"show", to_utf16(id), u"--json"}));
    EXPECT_EQ(shown["category"], "Completed");
    expect_a_moment(shown["finished"], "dddd-dd-ddTdd:dd:ddZ");
    expect_a_moment(json::parse(ok({u"log", u"--json", to_utf16(id)}))[0]["time"],
                    "dddd-dd-ddTdd:dd:dd.dddZ");
    EXPECT_TRUE(file_has(folder.path(u"d/a.bin"), content));
    EXPECT_NE(ok({u"log", to_utf16(id)}).find("Download completed."), std::string::npos);
    EXPECT_EQ(run({u"--set", u"Connection/Retries=0", u"start", u"--all"}).status, 1);
    EXPECT_EQ(state_of(other), "finished");
    EXPECT_EQ(state_of(bad), "failed");
    ok({u"remove", u"--files", to_utf16(id)});
    EXPECT_EQ(path_kind(folder.path(u"d/a.bin")), PathKind::none);
    EXPECT_EQ(path_kind(folder.path(u"d/b.bin")), PathKind::file);
}

TEST_F(StoreCommands, mend_check_begin_anew_and_throw_away) {
    const std::string content = make_content(2, 100'000);
    FileServer server;
    server.set("/new.bin", {content});
    Digest digest(DigestKind::md5);
    digest.update(std::as_bytes(std::span(content)));
    const std::u16string hash = u"md5:" + to_utf16(to_hex(digest.finish()));
    const std::u16string id = to_utf16(
        add({u"-d", folder.path(u"d"), u"--hash", hash, u"--retries", u"0", server.url16("/gone.bin")}));
    const std::u16string file = folder.path(u"d/new.bin");
    EXPECT_EQ(run({u"start", id}).status, 1);
    EXPECT_EQ(
        run({u"change", u"--address", u"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", id})
            .status,
        1);
    ok({u"change", u"--address", server.url16("/new.bin"), u"--comment", u"mended", u"--mirror",
        u"http://u:secret@127.0.0.1:1/new.bin", id});
    EXPECT_EQ(list()[0]["comment"], "mended");
    EXPECT_EQ(json::parse(ok({u"show", u"--json", id}))["mirrors"], json({"http://127.0.0.1:1/new.bin"}));
    ok({u"change", u"--mirror", u"none", id});
    ok({u"start", id});
    ASSERT_TRUE(file_has(file, content));

    // A whole file passes the check without a server, one that was changed does not.
    server.set("/new.bin", {});
    ok({u"check", id});
    ok({u"start", id});
    EXPECT_EQ(state_of(to_utf8(id)), "finished");
    ASSERT_TRUE(file_has(file, content));
    folder.write(u"d/new.bin", content.substr(1) + "x");
    ok({u"check", id});
    EXPECT_EQ(run({u"start", id}).status, 1);
    EXPECT_EQ(path_kind(file), PathKind::none);
    EXPECT_EQ(path_kind(file + u".wrong-hash"), PathKind::file);

    // The same wrong bytes again are kept once, others beside them.
    const auto kept = [&](const char16_t* name) { return path_kind(folder.path(name)) == PathKind::file; };
    server.set("/new.bin", {content.substr(1) + "x"});
    for (int i = 0; i < 2; ++i) EXPECT_EQ(run({u"start", id}).status, 1);
    EXPECT_TRUE(kept(u"d/new.bin.wrong-hash") && !kept(u"d/new.bin(1).wrong-hash"));
    server.set("/new.bin", {content.substr(1) + "y"});
    EXPECT_EQ(run({u"start", id}).status, 1);
    EXPECT_TRUE(kept(u"d/new.bin.wrong-hash") && kept(u"d/new.bin(1).wrong-hash"));

    server.set("/new.bin", {content});
    ok({u"start", u"--over", id});
    ASSERT_TRUE(file_has(file, content));
    EXPECT_EQ(run({u"remove", u"--bin", u"--files", id}).status, 2);
    ok({u"remove", u"--bin", id});
    EXPECT_EQ(path_kind(file), PathKind::none);
    if (path_separator() == u'/') {
        EXPECT_TRUE(file_has(folder.path(u"xdg-data/Trash/files/new.bin"), content));
        EXPECT_NE(folder.read(u"xdg-data/Trash/info/new.bin.trashinfo")
                      .find("Path=" + folder.utf8_path("d/new.bin") + "\n"),
                  std::string::npos);
    }
    EXPECT_EQ(run({u"undo"}).status, 1);  // the process that removed it is gone
    EXPECT_EQ(run({u"limit", u"--down", u"fast"}).status, 2);
    ok({u"limit", u"--down", u"64K"});
    EXPECT_EQ(ok({u"settings", u"get", u"Connection/Speed Limit"}).substr(0, 5), "65536");
}

TEST_F(StoreCommands, jobs_keep_the_rules_that_they_were_filed_with_and_why_they_failed) {
    const std::string content = make_content(2, 600'000);
    FileServer server;
    server.set("/a.bin", {content});
    server.set("/gone", FileResource{.status = 410, .reason = "Gone for good"});
    const std::u16string out = folder.path(u"d");
    ASSERT_TRUE(make_folders(out).ok());
    const auto run_with = [&](std::vector<std::u16string> words) {
        folder.write(u"d/a.bin", "there");
        words.insert(words.end(), {u"-d", out, server.url16("/a.bin")});
        const std::string id = add(words);
        const auto begun = std::chrono::steady_clock::now();
        static_cast<void>(run({u"start", to_utf16(id)}));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begun;
        return std::pair(state_of(id), took.count());
    };
    EXPECT_EQ(run_with({u"--overwrite", u"overwrite"}).first, "finished");
    EXPECT_TRUE(file_has(folder.path(u"d/a.bin"), content));
    EXPECT_EQ(run_with({u"--overwrite", u"cancel"}).first, "failed");
    EXPECT_EQ(folder.read(u"d/a.bin"), "there");
    EXPECT_GT(run_with({u"--limit", u"300K", u"--overwrite", u"overwrite"}).second, 1.0);
    EXPECT_EQ(run({u"add", u"--ca-file", u"not-there", u"http://h/"}).status, 2);
    EXPECT_EQ(run({u"list", u"--settings", folder.path()}).status, 2) << "a folder is no settings file";

    const std::string id = add({u"-d", out, server.url16("/gone")});
    EXPECT_EQ(run({u"start", to_utf16(id)}).status, 1);
    for (const json& job : list()) {
        if (job["id"] != id) continue;
        EXPECT_NE(job.value("error", "").find("410 Gone for good"), std::string::npos) << job;
    }
    EXPECT_NE(ok({u"list"}).find("410 Gone for good"), std::string::npos);
    EXPECT_NE(ok({u"show", to_utf16(id)}).find("410 Gone for good"), std::string::npos);
}

TEST_F(StoreCommands, a_damaged_database_is_rescued_and_told_of) {
    const std::string id = add({u"http://h/a"});
    const std::string bytes = folder.read(u"data/.database");
    folder.write(u"data/.database", bytes.substr(0, bytes.size() / 2));
    const RunResult result = run({u"list", u"--json"});
    EXPECT_EQ(json::parse(result.out)[0]["id"], id);
    EXPECT_NE(result.err.find("damaged"), std::string::npos);
    EXPECT_EQ(run({u"list"}).err, "") << "both files are whole again";
    folder.write(u"data/.database", "Q!60" + bytes.substr(4));
    EXPECT_EQ(run({u"add", u"http://h/b"}).status, 1);
    EXPECT_EQ(folder.read(u"data/.database"), "Q!60" + bytes.substr(4));
}

TEST_F(StoreCommands, associations_are_made_when_asked_for_and_taken_back) {
    if (path_separator() == u'\\') GTEST_SKIP() << "the registry is the user's; see the tests of platform";
    const std::string before =
        "# mine\n[Default Applications]\nx-scheme-handler/magnet=other.desktop;\ntext/plain=ed.desktop\n";
    ASSERT_TRUE(make_folders(folder.path(u"xdg-config")).ok());
    folder.write(u"xdg-config/mimeapps.list", before);
    const auto entry = [&] { return folder.read(u"xdg-data/applications/vantlow.desktop"); };
    ok({u"settings", u"set", u"Monitor/magnet", u"1"});
    ok({u"settings", u"set", u"Monitor/.torrent", u"1"});
    EXPECT_NE(folder.read(u"xdg-config/mimeapps.list").find("magnet=vantlow.desktop;other.desktop;"),
              std::string::npos);
    EXPECT_NE(entry().find("MimeType=application/x-bittorrent;x-scheme-handler/magnet;\n"),
              std::string::npos);
    EXPECT_NE(entry().find("Exec=\"" + to_utf8(vantlow_program()) + "\" %U\n"), std::string::npos) << entry();
    ok({u"settings", u"set", u"Monitor/.torrent", u"0"});
    ok({u"settings", u"unset", u"Monitor/magnet"});
    EXPECT_EQ(folder.read(u"xdg-config/mimeapps.list"), before);
    EXPECT_FALSE(folder.has(u"xdg-data/applications/vantlow.desktop"));
}

}  // namespace
}  // namespace vantlow::test
