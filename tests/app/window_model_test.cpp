// The window's model beside rows and tree: texts, languages, forms, settings, questions, layout, pictures.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/window/model/job_properties.h"
#include "app/window/model/layout_memory.h"
#include "app/window/model/proxy_list.h"
#include "app/window/model/texts.h"
#include "app/window/model/translate.h"
#include "app/window/model/troubles.h"
#include "app/window/model/window_model.h"
#include "engine/engine_fixture.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/settings_backend.h"

namespace vantlow {
namespace {

using test::EngineTest;
using Texts = std::vector<std::string>;

TEST(WindowLinks, AreFoundInTextsAndPagesEachOnce) {
    const struct {
        std::string text;
        Texts links;
    } texts[] = {
        {"see http://a.example/f, (https://b.example/x_(1)). And http://a.example/f!",
         {"http://a.example/f", "https://b.example/x_(1)"}},
        {"xhttp://a/ <ftp://b.example/g>\"sftp://c.example/h\"", {"ftp://b.example/g", "sftp://c.example/h"}},
        {"http:// https://:80/ javascript://x/ ed2k://|file|a|1|0|/", {}},
        {"\xE8\xA7\x81http://a.example/\xE6\x96\x87\xE3\x80\x82\xE5\xA5\xBD",
         {"http://a.example/\xE6\x96\x87"}},
        {"HTTP://A.example/f\nmagnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567",
         {"HTTP://A.example/f", "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"}},
    };
    for (const auto& one : texts) EXPECT_EQ(links_in_text(one.text), one.links) << one.text;
    const struct {
        std::string html;
        std::string base;
        Texts links;
    } pages[] = {
        {"<a href=\"http://a.example/?x=1&amp;y=&#50;\">a</a><a href='http://a.example/?x=1&amp;y=2'>",
         "",
         {"http://a.example/?x=1&y=2"}},
        {"<p title='<a href=x>'><A HREF = /d/f.zip ><video src=v.mp4>",
         "http://h.example/p/q?r",
         {"http://h.example/d/f.zip", "http://h.example/p/v.mp4"}},
        {"<!-- <a href=\"http://no/\"> --><script>var a='<a href=\"http://no2/\">'</script><a "
         "href=\"ftp://y/f\"",
         "",
         {"ftp://y/f"}},
        {"<base href=\"http://b.example/x/\"><a href=\"../f\"><a href=\"mailto:me@b\"><a href><a href=\"\">",
         "http://a.example/",
         {"http://b.example/f"}},
        {"Version:0.9\r\nStartHTML:00\r\nSourceURL:https://s.example/a/\r\n<html><area href=\"i\">",
         "",
         {"https://s.example/a/i"}},
        {"<a b=c href=", "", {}},
    };
    for (const auto& one : pages) EXPECT_EQ(links_in_html(one.html, one.base), one.links) << one.html;
    EXPECT_EQ(links_in_shortcut("[InternetShortcut]\r\nIconURL=http://no/\r\nurl= http://a.example/f g\r\n"
                                "URL=file:///etc/passwd"),
              Texts{"http://a.example/f g"});
    const Texts all{"http://a.example/f.ZIP?x", "https://b.example/d.html", "http://c.b.example/",
                    "magnet:?x"};
    EXPECT_EQ(links_by_rule(all, ".zip b.example"), (Texts{all[0], all[1], all[2]}));
    EXPECT_EQ(links_by_rule(all, ".iso"), Texts());
    EXPECT_EQ(links_by_rule(all, ""), all);
    EXPECT_EQ(links_by_rule(all, "?!"), all);  // no rule
}

TEST(WindowLinks, PatternsCountAndShowTheFirstOfAll) {
    const struct {
        std::string address;
        std::uint64_t count;
        Texts first;
    } cases[] = {
        {"http://a/f[1-20]", 20, {"http://a/f1", "http://a/f2", "http://a/f3"}},
        {"http://a/[098-100].jpg", 3, {"http://a/098.jpg", "http://a/099.jpg", "http://a/100.jpg"}},
        {"http://a/[3-1]", 3, {"http://a/3", "http://a/2", "http://a/1"}},
        {"http://a/[0-100:50]", 3, {"http://a/0", "http://a/50", "http://a/100"}},
        {"http://a/[a-b]/[1-2]", 4, {"http://a/a/1", "http://a/a/2", "http://a/b/1"}},
        {"http://[::1]/[x]/[a-Z]/[1-]", 1, {"http://[::1]/[x]/[a-Z]/[1-]"}},
        {"[0-9223372036854775807][0-9223372036854775807]", 0xFFFFFFFFFFFFFFFF, {"00", "01", "02"}},
        {"http://a/f", 1, {"http://a/f"}},
    };
    for (const auto& one : cases) {
        const PatternLinks made = expand_patterns(one.address, 3);
        EXPECT_EQ(made.count, one.count) << one.address;
        EXPECT_EQ(made.links, one.first);
    }
}

TEST(WindowTexts, FollowTheCatalogue) {
    std::string error;
    const std::string head = "language: xx\nname: Xish\nplurals: slavic\n\n";
    auto catalogue = Catalogue::read(head + "# a remark\n.\n,\n\nNo limit\nKeine|", error);
    EXPECT_FALSE(catalogue);  // two forms of a text that does not count
    const std::string job = "%1 job|%1 jobs\n%1 a|%1 b|%1 c\n\n";
    ASSERT_TRUE(catalogue = Catalogue::read(head + ".\n,\n\n" + job + "A\\nB\nC\\nD \\| E\n", error))
        << error;
    set_catalogue(std::move(catalogue));
    EXPECT_EQ(size_text(1536), "1,5 KiB");
    EXPECT_EQ(tr("A\nB"), "C\nD | E");
    EXPECT_EQ(tr("unknown"), "unknown");
    Texts forms;
    for (const int count : {1, 3, 11, 12, 21, 104}) forms.push_back(trn("%1 job", "%1 jobs", count));
    EXPECT_EQ(forms, (Texts{"1 a", "3 b", "11 c", "12 c", "21 a", "104 b"}));
    EXPECT_FALSE(is_right_to_left());
    set_catalogue(Catalogue::read("direction: right-to-left\n" + head, error));
    EXPECT_TRUE(is_right_to_left());
    // Latin words keep their direction; dates and numbers, whose parts would change places, are left alone.
    const std::string mixed = fill("%1: %2", {"/home/anna", "12"});
    EXPECT_EQ(mixed, "\u200F\u2068/home/anna\u2069: 12");
    EXPECT_EQ(shown_sentence(mixed + "\n\u202E"), mixed + "??");
    set_catalogue(std::nullopt);
    EXPECT_FALSE(is_right_to_left());
    EXPECT_EQ(trn("%1 job", "%1 jobs", 1) + trn("%1 job", "%1 jobs", 0), "1 job0 jobs");
    for (const std::string& wrong :
         {std::string("\xFF"), std::string(), std::string("language: x\nname: y\n"), head + "alone",
          head + "of %1\nvon %2", "direction: up\n" + head, head + "%1 job|%1 jobs\n%1 a|%1 b",
          head + "a\nb\nc"}) {
        EXPECT_FALSE(Catalogue::read(wrong, error)) << wrong;
        EXPECT_FALSE(std::exchange(error, {}).empty());
    }
    EXPECT_EQ(fill("%2 of %1, %3%", {"a", "%1"}), "%1 of a, %3%");
    EXPECT_EQ(shown(u"a\nb\u202Ec\xDC80"), "a?b?c?");
    EXPECT_EQ(percent_text(999, 1000) + percent_text(1, 0) + time_left_text(-1) + speed_text(0), "99 %");
}

TEST(WindowTexts, ReasonsOfFailuresAreToldInTheLanguage) {
    std::string error;
    auto catalogue = Catalogue::read(
        "language: xx\nname: Xish\nplurals: other\n\nHTTP server error.\nHTTP-Fehler.\n\n"
        "The server refuses the file\nKeine Datei\n\nretry %1: %2\n%2 (%1.)\n\n"
        "retry %1 in %2: %3\nVersuch %1 in %2: %3\n",
        error);
    ASSERT_TRUE(catalogue) << error;
    set_catalogue(std::move(catalogue));
    EXPECT_EQ(trouble_text("HTTP server error. (404 Not Found)"), "HTTP-Fehler. (404 Not Found)");
    EXPECT_EQ(trouble_text("The server refuses the file: 550 no\n"), "Keine Datei: 550 no?");
    EXPECT_EQ(trouble_text("Something else."), "Something else.");
    EXPECT_EQ(trouble_text("retry 2 in 1:05: HTTP server error."), "Versuch 2 in 1:05: HTTP-Fehler.");
    EXPECT_EQ(trouble_text("retry 12: HTTP server error."), "HTTP-Fehler. (12.)");
    EXPECT_EQ(trouble_text("retry later"), "retry later");
    // The reason that the system gives says more than the sentence in front of it.
    const std::string full =
        advice_on("Writing to file error. (/small/film.vantlow: No space left on device)");
    EXPECT_TRUE(full.starts_with("Make room on the disk")) << full;
    EXPECT_NE(advice_on("HTTP server error. (404 Not Found)"), advice_on("HTTP server error. (503 Busy)"));
    EXPECT_EQ(advice_on("retry 2 in 1:05: HTTP server error. (404 Not Found)"),
              advice_on("HTTP server error. (404 Not Found)"));
    EXPECT_EQ(advice_on(""), "");
    EXPECT_EQ(trouble_text(""), "");
    set_catalogue(std::nullopt);
}

TEST(WindowTexts, TheLanguageIsTheSettingsOrTheSystems) {
    const test::TempFolder folder;
    for (const char* name : {"de", "zh-CN"})
        folder.write(to_utf16(name) + u".lng",
                     "language: " + std::string(name) + "\nname: N\nplurals: other\n");
    folder.write(u"broken.lng", "language");
    const struct {
        std::u16string setting;
        std::string system;
        std::string expected;
        bool complains;
    } cases[] = {
        {u"", "de-AT", "de", false}, {u"", "zh-TW", "zh-CN", false}, {u"", "fr-FR", "en", false},
        {u"", "", "en", false},      {u"en", "de", "en", false},     {u"ZH-cn", "de", "zh-CN", false},
        {u"fr", "de", "en", true},   {u"broken", "", "en", true},
    };
    for (const auto& one : cases) {
        EXPECT_EQ(choose_language(folder.path(), one.setting, one.system).has_value(), one.complains);
        EXPECT_EQ(current_language(), one.expected) << to_utf8(one.setting) << one.system;
    }
    EXPECT_EQ(languages_in(folder.path()).size(), 3U);
    set_catalogue(std::nullopt);
}

TEST(WindowSpeeds, AreKeptFinelyForMinutesAndRoughlyForADay) {
    using Span = SpeedHistory::Span;
    SpeedHistory history;
    const SpeedHistory::Time start{std::chrono::hours(1000)};
    const auto last = [&history](Span span, std::size_t back) {
        const auto all = history.samples(span);
        return all[all.size() - back];
    };
    EXPECT_EQ(history.samples(Span::day).size(), SpeedHistory::count_of(Span::day));
    for (int second = 0; second < 600; ++second)
        history.add(start + std::chrono::seconds(second), second < 300 ? 100 : 200, 10);
    EXPECT_EQ(last(Span::five_minutes, 1).down, 200);
    EXPECT_EQ(last(Span::five_minutes, 299).down, 200);
    EXPECT_EQ(last(Span::five_minutes, 300).down, 100);
    EXPECT_EQ(last(Span::day, 1).down, 100);
    history.add(start + std::chrono::seconds(605), 1000, 0);  // five seconds nothing was said
    EXPECT_EQ(last(Span::five_minutes, 2).down, 0);
    history.add(start + std::chrono::seconds(620), 0, 0);
    EXPECT_EQ(last(Span::hour, 2).down, 100);  // of 600 to 609
    EXPECT_EQ(last(Span::hour, 2).peak, 1000);
    history.add(start + std::chrono::hours(100), 7, 0);
    for (const SpeedSample& sample : history.samples(Span::day)) EXPECT_EQ(sample.down, 0);
    EXPECT_EQ(SpeedHistory::scale_of({}, 0), 16 * 1024 * 1.25);
}

TEST(WindowPicture, ShowsWorkAndCountsBytes) {
    using enum SegmentState;
    const std::vector<SegmentRange> ranges{
        {0, 50, done, 0}, {50, 1, working, 3}, {51, 49, missing, 0}, {100, 100, done, 0}};
    const auto cells = picture_of(ranges, 4);
    ASSERT_EQ(cells.size(), 4U);
    const auto all = [](const SegmentCell& cell) {
        return std::tuple(cell.state, cell.worker, int{cell.filled});
    };
    EXPECT_EQ(all(cells[0]), std::tuple(done, 0, 100));
    EXPECT_EQ(all(cells[1]), std::tuple(working, 3, 0));
    EXPECT_EQ(all(cells[3]), std::tuple(done, 0, 100));
    EXPECT_EQ(picture_of(ranges, 1000).size(), 200U);
    EXPECT_EQ(all(picture_of(ranges, 1)[0]), std::tuple(working, 3, 75));
    EXPECT_TRUE(picture_of({}, 10).empty());
}

TEST(WindowLayout, SurvivesItsTextAndBadOnesGiveDefaults) {
    Layout layout = Layout::standard();
    layout.window = {{-20, 30, 900, 700}};
    layout.maximised = true;
    std::ranges::reverse(layout.columns);
    layout.columns[0] = {layout.columns[0].column, 123, true};
    layout.sort = {{Column::name, false}, {Column::size, true}};
    layout.panes = {{"tree", {false, 200}}};
    layout.choices = {{"view", "a;b=c %\xC3\xA4"}};
    EXPECT_EQ(Layout::read(layout.text()), layout);
    const Layout standard = Layout::standard();
    for (const std::u16string bad :
         {u"", u"2;max=1", u"rubbish", u"1;window=1,2,3", u"1;window=1,2,99999999999,5",
          u"1;columns=:::,x:1:1", u"1;pane.a b=1:1;pane.=1:1;choice.\u00E4=1"})
        EXPECT_EQ(Layout::read(bad), standard) << to_utf8(bad);
    const Layout part = Layout::read(u"1;columns=size:80:1,size:9:0,name:5:x;sort=name+,zzz-,size-");
    EXPECT_EQ(part.columns.size(), column_count);
    EXPECT_EQ(part.columns[0], (Layout::ColumnPlace{Column::size, 80, true}));
    EXPECT_FALSE(part.columns[1].shown);
    EXPECT_EQ(part.sort, (std::vector<SortKey>{{Column::name, false}, {Column::size, true}}));
    EXPECT_EQ(layout.place_on({{0, 0, 1920, 1080}}), layout.window);
    EXPECT_EQ(layout.place_on({{1920, 0, 1920, 1080}, {0, 100, 800, 600}}), std::nullopt);
}

class WindowTest : public EngineTest {
  protected:
    WindowTest() {
        auto backend = open_settings_file(folder.path(u"settings.ini"));
        stored = std::make_unique<Settings>(std::move(backend));
        engine.reset();
        std::string error;
        Engine::Options options{*stored, libraries, stop, folder.path(u"data"), u"Test/1"};
        options.sessions = &table;
        options.change_interval = {};
        engine = std::make_unique<Engine>(JobStore::open({folder.path(u"data"), folder.path(), true}, error),
                                          std::move(options));
        engine->run({connections, threads, {}, std::chrono::seconds(10), true});
        model = std::make_unique<WindowModel>(*engine, *stored);
    }
    ~WindowTest() override { model.reset(); }
    std::unique_ptr<Settings> stored;
    std::unique_ptr<WindowModel> model;
};

TEST_F(WindowTest, AFormIsCheckedAndBecomesADraft) {
    NewJobs& jobs = model->new_jobs;
    const Guid known = add({"http://a.example/known"}, true)[0];
    NewJobForm form = jobs.form_of("take http://a.example/known and http://u:secret@b.example/f[1-2].", {});
    EXPECT_EQ(form.addresses, "http://a.example/known\nhttp://u:secret@b.example/f[1-2]\n");
    EXPECT_EQ(jobs.folder_of(form), folder.path());
    EXPECT_TRUE(jobs.check(form).empty());
    ASSERT_EQ(jobs.known(form).size(), 1U);
    EXPECT_EQ(jobs.known(form)[0].job, known);
    form.expand = true;
    form.limit = "64K";
    form.start = NewJobForm::Start::by_hand;
    form.comment = u"why";
    const JobDraft draft = jobs.draft_of(form);
    EXPECT_EQ(draft.links, (Texts{"http://a.example/known", "http://u:secret@b.example/f1",
                                  "http://u:secret@b.example/f2"}));
    EXPECT_EQ(draft.rules->speed_limit, 65536);
    EXPECT_TRUE(draft.paused);
    EXPECT_EQ(draft.category, std::nullopt) << "the rules choose for each of them";
    const Guid films = engine->add_category(u"Films", u"", {}).category;
    ASSERT_TRUE(engine->set_category_rule(films, "b.example .iso").ok());
    NewJobForm guessed = jobs.form_of("http://b.example/x", {});
    EXPECT_EQ(guessed.category, films);
    guessed.addresses = "http://a.example/x";
    EXPECT_EQ(jobs.category_of(guessed), engine->first_category()->identity);
    guessed.said_name = u"as the server says.iso";
    EXPECT_EQ(jobs.draft_of(guessed).category, films);
    guessed.name = u"as a person says.txt";
    EXPECT_EQ(jobs.draft_of(guessed).category, engine->first_category()->identity);
    EXPECT_EQ(jobs.draft_of(jobs.form_of("http://a.example/x", films)).category, films);
    EXPECT_EQ(engine->find(engine->add(draft).jobs.at(1))->comment, u"why");

    using Field = FormFault::Field;
    using Kind = FormFault::Kind;
    const struct {
        std::function<void(NewJobForm&)> spoil;
        FormFault fault;
    } cases[] = {
        {[](NewJobForm& one) { one.addresses = " \n"; }, {Field::addresses, Kind::empty}},
        {[](NewJobForm& one) { one.addresses = "http://u:secret@\nhttp://b/"; },
         {Field::addresses, Kind::not_fetchable, "http://"}},
        {[](NewJobForm& one) { one.addresses = "http://a/[1-10001]"; }, {Field::addresses, Kind::too_many}},
        {[](NewJobForm& one) { one.folder = u"relative"; }, {Field::folder, Kind::not_absolute}},
        {[](NewJobForm& one) {
             one.addresses = "http://a/1";
             one.name = u"../x";
         },
         {Field::name, Kind::no_file_name}},
        {[](NewJobForm& one) { one.name = u"x"; }, {Field::name, Kind::for_one_file}},
        {[](NewJobForm& one) {
             one.addresses = "http://a/1";
             one.hash = "md5:12";
         },
         {Field::hash, Kind::not_read, "md5:12"}},
        {[](NewJobForm& one) { one.connections = 65; }, {Field::connections, Kind::out_of_bounds, "1 - 64"}},
        {[](NewJobForm& one) { one.limit = "fast"; }, {Field::limit, Kind::not_read, "fast"}},
        {[](NewJobForm& one) { one.proxy = u"ssh://u:secret@p"; }, {Field::proxy, Kind::not_read, "ssh://p"}},
        {[](NewJobForm& one) {
             one.category = new_guid();
             one.category_is_chosen = true;
         },
         {Field::category, Kind::not_read}},
        {[](NewJobForm& one) {
             one.times = {"22:00", "22:00", "mon"};
         },
         {Field::times, Kind::no_times}},
    };
    for (const auto& one : cases) {
        NewJobForm spoilt = form;
        one.spoil(spoilt);
        const std::vector<FormFault> faults = jobs.check(spoilt);
        ASSERT_EQ(faults.size(), 1U) << sentence_of(one.fault);
        EXPECT_EQ(faults[0], one.fault);
        EXPECT_FALSE(sentence_of(faults[0]).empty());
    }
}

TEST_F(WindowTest, FilesOfATorrentAreChosenBeforeItIsFiled) {
    const std::string info =
        "d5:filesld6:lengthi5e4:pathl1:a3:\xE6\xB5\xB7"
        "eed6:lengthi7e4:pathl1:beed6:lengthi9e4:pathl1:ceee"
        "4:name1:n12:piece lengthi16384e6:pieces20:aaaaaaaaaaaaaaaaaaaae";
    ASSERT_TRUE(make_folders(folder.path(u"data")).ok());  // that torrents are kept in
    folder.write(u"some.torrent", "d4:info" + info + "e");
    NewJobForm form = model->new_jobs.form_of("", {});
    form.addresses = to_utf8(folder.path(u"some.torrent"));
    const auto& files = model->new_jobs.files(form);
    ASSERT_EQ(files.size(), 3U);
    EXPECT_EQ(files[0].name, join_path(u"a", u"\u6D77"));
    EXPECT_EQ(files[2].size, 9);
    form.chosen = {false, false, false};
    EXPECT_EQ(model->new_jobs.check(form),
              (std::vector<FormFault>{{FormFault::Field::files, FormFault::Kind::none_chosen}}));
    form.chosen = {true, false, true};
    form.start = NewJobForm::Start::by_hand;
    const Added added = engine->add(model->new_jobs.draft_of(form));
    ASSERT_EQ(added.jobs.size(), 1U);
    EXPECT_EQ(engine->find(added.jobs[0])->rules->select, "1,3");
    // Once it is filed its magnet is known by it, too; an address that is no torrent has no files.
    NewJobForm again = form;
    again.addresses = to_utf8(engine->find(added.jobs[0])->address);
    EXPECT_EQ(model->new_jobs.files(again).size(), 3U);
    again.addresses += "\nhttp://a/b";
    EXPECT_TRUE(model->new_jobs.files(again).empty());
    const std::pair<std::vector<bool>, std::string> selections[] = {
        {{}, ""},
        {{true, true}, ""},
        {{false, false}, ""},
        {{true, false, true, true, true, false, true}, "1,3-5,7"}};
    for (const auto& [chosen, text] : selections) EXPECT_EQ(selection_of(chosen), text);
}

TEST_F(WindowTest, PropertiesAreSharedByJobsAndChangeWhatWasEntered) {
    const auto jobs = add({"http://u@a.example/1", "http://a.example/2"}, true);
    JobEdit first;
    first.comment = u"one";
    first.speed_limit = 3 << 20;
    first.mirrors = {u"http://b.example/1"};
    ASSERT_TRUE(engine->change(jobs[0], first).ok());
    JobProperties both(*engine, {jobs[0], new_guid(), jobs[1]});
    EXPECT_EQ(both.jobs(), jobs);
    EXPECT_FALSE(both.has(Property::address) || both.has(Property::mirrors));
    EXPECT_EQ(both.value(Property::comment), std::nullopt);
    EXPECT_EQ(both.value(Property::connections), "5");
    both.set(Property::comment, "");  // as the dialog shows values that differ
    both.set(Property::connections, "5");
    both.set(Property::referer, "http://r/");
    const JobEdit edit = both.edit(jobs[0]);
    EXPECT_FALSE(edit.comment || edit.connections || edit.address || edit.mirrors || edit.speed_limit);
    EXPECT_EQ(edit.referer, u"http://r/");

    JobProperties one(*engine, {jobs[0]});
    EXPECT_EQ(one.value(Property::limit), "3M");
    EXPECT_EQ(one.value(Property::mirrors), "http://b.example/1\n");
    one.set(Property::address, "http://c.example/new");
    one.set(Property::mirrors, " http://d.example/1 \n\nhttp://e.example/1");
    one.set(Property::limit, "");
    one.set(Property::start_time, "22:00");
    one.set(Property::days, "fri");
    EXPECT_EQ(one.fault(), "");
    ASSERT_TRUE(engine->change(jobs[0], one.edit(jobs[0])).ok());
    // Each job keeps the times that were not entered.
    JobProperties later(*engine, {jobs[0], jobs[1]});
    later.set(Property::stop_time, "23:30");
    EXPECT_EQ(later.fault(), "");
    for (const Guid& job : jobs) ASSERT_TRUE(engine->change(job, later.edit(job)).ok());
    EXPECT_EQ(wish_of(times_of(*engine->find(jobs[0])), engine->clock()).start, "22:00");
    EXPECT_EQ(wish_of(times_of(*engine->find(jobs[1])), engine->clock()).start, "");
    const CJobNode& changed = *engine->find(jobs[0]);
    EXPECT_EQ(
        changed.sources->mirrors,
        (std::vector<std::u16string>{u"http://c.example/new", u"http://d.example/1", u"http://e.example/1"}));
    EXPECT_EQ(changed.rules, nullptr) << "nothing is left of the limit";
    EXPECT_EQ(changed.comment, u"one");
    const struct {
        Property property;
        std::string text;
    } wrong[] = {{Property::address, "nothing"},   {Property::mirrors, "http://a/\nhttp://"},
                 {Property::limit, "fast"},        {Property::connections, "65"},
                 {Property::connections, "a few"}, {Property::proxy, "ssh://u:secret@p"},
                 {Property::start_time, "soon"}};
    for (const auto& [property, text] : wrong) {
        JobProperties spoilt(*engine, {jobs[0]});
        spoilt.set(property, text);
        EXPECT_FALSE(spoilt.fault().empty()) << text;
        EXPECT_EQ(spoilt.fault().find("secret"), std::string::npos);
    }
}

TEST_F(WindowTest, SettingsStandOnPagesAndTakeWhatTheyMay) {
    SettingPages& pages = model->settings;
    const auto names_key = [](const std::string& label) {
        return std::ranges::any_of(known_settings(), [&](const KnownSetting& one) {
            return label.find('"' + one.key + '"') != std::string::npos;
        });
    };
    std::size_t lines = 0;
    for (const SettingPage& page : pages.pages()) {
        lines += page.lines.size();
        for (const SettingLine& line : page.lines) EXPECT_FALSE(names_key(line.label)) << line.label;
        EXPECT_NE(page.title, "Other") << page.lines[0].setting.name();  // each has found its subject
    }
    const auto all = known_settings();
    // On each system all but those that mean something on the other one alone.
    EXPECT_TRUE(pages.find("MaxJobs").size() == 1 && pages.find("Torrent/DHT").size() >= 1);
    EXPECT_EQ(pages.find("Dial Up/Entry").size(), platform_name().starts_with("Windows") ? 1U : 0U);
    EXPECT_GE(lines + 8, static_cast<std::size_t>(std::ranges::count_if(
                             all, [](const auto& one) { return !one.meaning.empty(); })));
    using Fault = SettingPages::Fault;
    const struct {
        std::string name;
        std::string value;
        Fault fault;
    } sets[] = {{"performance/maxjobs", "7", Fault::none},
                {"Performance/MaxJobs", "0", Fault::out_of_bounds},
                {"Performance/MaxJobs", "x", Fault::no_number},
                {"No/Such", "1", Fault::unknown},
                {"Schedule/StopTime", "6 o'clock", Fault::no_time},
                {"Window/ClipboardEndings", "?!", Fault::no_rule},
                {"Download/CookieFile", "\xC3\xA4", Fault::none}};
    for (const auto& one : sets)
        EXPECT_EQ(pages.set(one.name, one.value), one.fault) << one.name << one.value;
    const auto found = pages.find("jobs AT once");
    ASSERT_EQ(found.size(), 1U);
    EXPECT_TRUE(found[0].is_set);
    EXPECT_EQ(found[0].value, "7");
    EXPECT_EQ(pages.unset("Performance/MaxJobs"), Fault::none);
    EXPECT_EQ(pages.find("maxjobs")[0].value, "3");
    EXPECT_TRUE(save_layout(*engine, *stored, Layout::standard()).ok());
    EXPECT_EQ(load_layout(*stored), Layout::standard());
    ASSERT_TRUE(engine->set_limit(5 * 1024).ok());
    EXPECT_EQ(model->status.limit_part(), "Limit 5.0 KiB/s");
    EXPECT_TRUE(model->status.switch_limit(false).ok());
    EXPECT_EQ(model->status.limit_part() + model->status.speed_part(), "No limit0 B/s");
    model->status.show_folder(folder.path());
    EXPECT_TRUE(model->status.space_part().ends_with(" free"));
}

TEST_F(WindowTest, ProxiesAreKeptAndTheSettingFollowsTheirNumbers) {
    ProxyList list(*engine, *stored);
    ASSERT_EQ(list.read(), "");
    for (const char16_t* const one : {u"http://a:1", u"socks5://user:p%40ss@b:2", u"c:3"})
        ASSERT_EQ(list.add(*parse_proxy(one)), "") << to_utf8(one);
    ASSERT_EQ(list.use(1), "");
    EXPECT_EQ(list.line(1), "2  socks5://user@b:2 (in use)");
    EXPECT_EQ(list.line(2), "3  http://c:3");
    ProxyList other(*engine, *stored);
    ASSERT_EQ(other.read(), "");
    EXPECT_EQ(other.all()[1].password, u"p@ss");
    ASSERT_EQ(other.remove(0), "");
    EXPECT_EQ(other.used(), 0U);
    EXPECT_EQ(stored->text(setting::proxy), u"1");
    EXPECT_NE(list.change(0, *parse_proxy(u"d:4")), "");  // it is another one by now
    ASSERT_EQ(list.remove(0), "");
    EXPECT_EQ(list.used(), std::nullopt);
    EXPECT_EQ(stored->text(setting::proxy), u"");
    EXPECT_EQ(list.all().size(), 1U);
    CProxyNode none = *parse_proxy(u"e:5");
    none.host = u"e/path";
    EXPECT_FALSE(ProxyList::is_proxy(none));
}

TEST_F(WindowTest, ARefusedLoginIsAskedForInOtherWordsThanOneThatIsMissing) {
    Question question;
    question.kind = QuestionKind::credentials;
    question.server = "a.example";
    EXPECT_EQ(sentence_of(question).find("refuses"), std::string::npos);
    question.was_refused = true;
    EXPECT_NE(sentence_of(question).find("a.example refuses"), std::string::npos);
}

TEST_F(WindowTest, QuestionsComeOneByOne) {
    const auto jobs = add({"http://a/1", "http://a/2", "http://a/3"});
    ASSERT_TRUE(engine->set_setting(u"Performance", u"MaxJobs", u"3").ok());
    engine->pump();
    int fronts = 0;
    model->questions.on_front([&fronts] { ++fronts; });
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        Question question;
        question.kind = i == 1 ? QuestionKind::certificate : QuestionKind::credentials;
        question.job = jobs[i];
        question.server = "a";
        session(jobs[i]).question = question;
        session(jobs[i]).end(Code::credentials_refused);
        engine->pump();
    }
    ASSERT_EQ(model->questions.size(), 3U);
    ASSERT_TRUE(model->questions.front());
    EXPECT_EQ(model->questions.front()->job, jobs[0]);
    EXPECT_EQ(fronts, 1);
    model->questions.put_off();
    EXPECT_EQ(model->questions.front()->job, jobs[1]);
    model->questions.put_off();
    QuestionAnswer answer;
    answer.user = u"me";
    EXPECT_TRUE(model->questions.answer(answer).ok());  // the same login opens the first one too
    EXPECT_FALSE(model->questions.front());
    EXPECT_EQ(model->questions.answer(answer).fault, Done::Fault::no_question);
    model->questions.bring_back();
    EXPECT_EQ(model->questions.front()->job, jobs[1]);
    engine->pump();
    EXPECT_EQ(engine->find(jobs[0])->user, u"me");
    EXPECT_EQ(engine->find(jobs[1])->user, u"");
}

TEST_F(WindowTest, AMoveIsShownWhileItLasts) {
    const auto jobs = add({"http://a.example/1"});
    engine->pump();
    const auto facts = [&] { return facts_of(*engine->find(jobs[0]), *engine, model->live); };
    EXPECT_FALSE(facts().move);
    // It waits for the end of the session at least.
    ASSERT_TRUE(engine->move_files(jobs[0], folder.path(u"elsewhere"), {}).ok());
    ASSERT_TRUE(facts().move);
    EXPECT_EQ(facts().cell(Column::state), "moving");
    RowFacts known = facts();
    known.move = FileMoveProgress{{}, 30, 120};
    EXPECT_EQ(known.cell(Column::state), "moving: 25 %");
}

TEST_F(WindowTest, DetailsFollowTheSelectedJob) {
    const auto jobs = add({"http://u:secret@a.example/1", "http://a/2"});
    engine->pump();
    std::vector<bool> failed;
    model->on_end = [&failed](const Guid&, bool is_failure) { failed.push_back(is_failure); };
    test::FakeSession& session = this->session(jobs[0]);
    session.safe_size = 100;
    session.missing = {{20, 50, true, 1}, {60, 100, false, 0}};
    session.log.line(Direction::sent, "GET /1");
    this->session(jobs[1]).log.line(Direction::sent, "other");
    model->details.show(jobs[0]);
    session.log.line(Direction::received, "200 \xC3\x84 OK");
    engine->pump();
    JobDetails& details = model->details;
    ASSERT_EQ(details.log().back().text, "200 \xC3\x84 OK");
    EXPECT_EQ(details.find_in_log("\xC3\xA4 ok").size(), 1U);
    EXPECT_TRUE(details.find_in_log("other").empty());
    EXPECT_TRUE(JobDetails::log_text_of(details.log().back()).ends_with("< 200 \xC3\x84 OK"));
    const auto ranges = details.ranges();
    ASSERT_EQ(ranges.size(), 4U);
    EXPECT_EQ(ranges[1].worker, 1);
    EXPECT_EQ(ranges[3].state, SegmentState::missing);
    for (const DetailLine& line : details.lines()) {
        EXPECT_FALSE(line.label.empty());
        EXPECT_EQ(line.value.find("secret"), std::string::npos) << line.label;
    }
    EXPECT_EQ(details.log_note(false), "");
    EXPECT_EQ(details.log_note(true), "No line holds these words.");
    EXPECT_EQ(details.connections_note(), "Nothing is connected at the moment.");
    const JobDetails::Time start{};
    session.lines = {{"a.example", 20, 50, 1, true}, {"a.example", 60, 100, 2, true}};
    details.look(start);
    session.lines = {{"a.example", 30, 50, 1, true}, {"a.example", 90, 95, 2, true}};
    details.look(start + std::chrono::seconds(1));
    ASSERT_EQ(details.connections().size(), 2U);
    EXPECT_EQ(details.connections_note(), "");
    EXPECT_NEAR(details.connections()[0].speed, 10, 0.1);
    EXPECT_NEAR(details.connections()[1].speed, 30, 0.1);
    session.lines = {{"a.example", 5, 8, 1, true}, {"b.example", 0, 0, 0, false, "busy"}};
    details.look(start + std::chrono::seconds(2));
    EXPECT_LT(details.connections()[0].speed, 10);
    EXPECT_EQ(details.connections()[1].state, "busy");
    session.twin().file_size = 100;
    end(jobs[0]);
    end(jobs[1], Code::server_error);
    EXPECT_EQ(failed, (std::vector<bool>{false, true}));
    model->tick();
    EXPECT_EQ(details.ranges().size(), 1U);
    model->details.show({});
    EXPECT_TRUE(details.lines().empty() && details.log().empty());
}

}  // namespace
}  // namespace vantlow
