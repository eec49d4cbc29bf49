// The rows of the job list and the counts of the tree follow the engine's changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <random>

#include "app/process/queue_order.h"
#include "app/window/model/job_rows.h"
#include "app/window/model/view_tree.h"
#include "engine/engine_fixture.h"

namespace vantlow {
namespace {

using test::EngineTest;
using Clock = std::chrono::steady_clock;
using Names = std::vector<std::u16string>;

/// A list as a control keeps it: it knows only the news.
struct Control {
    explicit Control(JobRows& shown_rows) : rows(shown_rows) {
        read();
        rows.on_news([this](const RowNews& news) { take(news); });
    }
    void read() {
        shown.clear();
        for (std::size_t row = 0; row < rows.size(); ++row) shown.push_back(rows.at(row));
    }
    void take(const RowNews& news) {
        EXPECT_GT(news.revision, revision);
        revision = news.revision;
        alls += news.all ? 1 : 0;
        changed += news.changed.size();
        if (news.all) return read();
        for (auto row = news.removed.rbegin(); row != news.removed.rend(); ++row)
            shown.erase(shown.begin() + static_cast<std::ptrdiff_t>(*row));
        for (const std::size_t row : news.inserted) {
            ASSERT_LE(row, shown.size());
            shown.insert(shown.begin() + static_cast<std::ptrdiff_t>(row), rows.at(row));
        }
    }
    JobRows& rows;
    std::vector<Guid> shown;
    std::uint64_t revision = 0;
    int alls = 0;
    std::size_t changed = 0;
};

class RowsTest : public EngineTest {
  protected:
    RowsTest() {
        engine->run_only_started();
        engine->add_listener(hearer);
    }
    ~RowsTest() override { engine->remove_listener(hearer); }
    Guid file(const std::u16string& name, const std::function<void(CJobNode&)>& set = {}) {
        auto job = std::make_unique<CJobNode>();
        job->address = u"http://host.example/" + name;
        job->path = folder.path(name);
        job->state = JobState::stopped;
        job->created = ++moment;
        if (set) set(*job);
        return engine->file(std::move(job), {});
    }
    /// What changed since the last call, as listeners hear it.
    Changes news() {
        engine->pump();
        return std::exchange(hearer.heard, {});
    }
    [[nodiscard]] Names names(const JobRows& rows) const {
        Names all;
        for (std::size_t row = 0; row < rows.size(); ++row)
            all.push_back(name_of(engine->find(rows.at(row))->path));
        return all;
    }

    std::int64_t moment = 1'000'000'000;
    struct Hearer : EngineListener {
        void changed(const Changes& changes) override {
            std::vector<JobChange> jobs = std::move(heard.jobs);
            jobs.insert(jobs.end(), changes.jobs.begin(), changes.jobs.end());
            const bool categories = heard.categories || changes.categories;
            heard = changes;
            heard.categories = categories;
            heard.jobs = std::move(jobs);
        }
        Changes heard;
    } hearer;
    Clock::time_point now = Clock::now();
    LiveJobs live{*engine};
};

TEST_F(RowsTest, AreSortedByEveryKeyAndShownByViewAndSearch) {
    const Guid music = engine->add_category(u"Music", {}, engine->first_category()->identity).category;
    const Guid sub = engine->add_category(u"Live", {}, music).category;
    file(u"file 10", [](CJobNode& job) { job.file_size = 5; });
    const Guid moved = file(u"File 9", [](CJobNode& job) { job.comment = u"\u00DCbung von \u0416enja"; });
    const Guid deep = file(u"\u00C4pfel", [](CJobNode& job) {
        job.file_size = 700;
        job.state = JobState::finished;
    });
    file(u"zeta", [](CJobNode& job) {
        job.file_size = 5;
        job.state = JobState::failed;
        job.kind = static_cast<std::int32_t>(JobKind::document);
        job.created = static_cast<std::int64_t>(std::time(nullptr));
    });
    ASSERT_TRUE(engine->move(moved, music).ok() && engine->move(deep, sub).ok());
    JobRows rows(*engine, live);
    const struct {
        std::vector<SortKey> keys;
        Names expected;
    } sorts[] = {
        {{}, {u"file 10", u"File 9", u"\u00C4pfel", u"zeta"}},
        {{{Column::added, true}}, {u"zeta", u"\u00C4pfel", u"File 9", u"file 10"}},
        {{{Column::name}}, {u"\u00C4pfel", u"File 9", u"file 10", u"zeta"}},
        {{{Column::size, true}}, {u"\u00C4pfel", u"file 10", u"zeta", u"File 9"}},
        {{{Column::size}, {Column::name, true}}, {u"File 9", u"zeta", u"file 10", u"\u00C4pfel"}},
        {{{Column::state}, {Column::name}}, {u"File 9", u"file 10", u"\u00C4pfel", u"zeta"}},
        {{{Column::category}, {Column::added, true}}, {u"zeta", u"file 10", u"\u00C4pfel", u"File 9"}},
        {{{Column::done, true}, {Column::name}}, {u"\u00C4pfel", u"file 10", u"zeta", u"File 9"}},
    };
    for (const auto& one : sorts) {
        rows.sort_by(one.keys);
        EXPECT_EQ(names(rows), one.expected);
    }
    rows.sort_by({});
    const struct {
        View view;
        std::u16string search;
        Names expected;
    } filters[] = {
        {View::of_category(music), u"", {u"File 9", u"\u00C4pfel"}},
        {View::of_category(sub), u"", {u"\u00C4pfel"}},
        {View::of_category(new_guid()), u"", {}},
        {View::of_state(JobState::failed), u"", {u"zeta"}},
        {View::of_kind(JobKind::document), u"", {u"zeta"}},
        {View::of_day(DayGroup::today), u"", {u"zeta"}},
        {View::of_day(DayGroup::older), u"", {u"file 10", u"File 9", u"\u00C4pfel"}},
        {{}, u"FILE", {u"file 10", u"File 9"}},
        {{}, u"file -\"file 10\"", {u"File 9"}},
        {{}, u"\u00FCBUNG \u0436en", {u"File 9"}},
        {{}, u"\"bung von\"", {u"File 9"}},
        {{}, u"host.example/z", {u"zeta"}},
        {View::of_category(music), u"\u00E4PF", {u"\u00C4pfel"}},
        {{}, u"  ", {u"file 10", u"File 9", u"\u00C4pfel", u"zeta"}},
    };
    for (const auto& one : filters) {
        rows.show(one.view, one.search);
        EXPECT_EQ(names(rows), one.expected) << to_utf8(one.search);
    }
}

// Whatever happens: a control that hears only the news shows what a list that is made anew would.
TEST_F(RowsTest, TheNewsLeadToTheSameAsReadingAnew) {
    std::mt19937 random(7);
    const auto below = [&random](std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    const Guid first = engine->first_category()->identity;
    std::vector<Guid> categories{first, engine->add_category(u"A", {}, first).category};
    categories.push_back(engine->add_category(u"B", {}, categories[1]).category);
    std::vector<Guid> jobs;
    for (int i = 0; i < 60; ++i) jobs.push_back(file(u"n" + to_utf16(std::to_string(i % 20))));
    ViewTree tree(*engine);
    const std::vector<std::vector<SortKey>> orders{
        {{Column::name}}, {{Column::state, true}, {Column::name}}, {{Column::category}}, {}};
    const std::vector<std::pair<View, std::u16string>> views{{{}, u""},
                                                             {View::of_category(categories[1]), u""},
                                                             {View::of_state(JobState::waiting), u""},
                                                             {{}, u"1"},
                                                             {{}, u"mine"}};
    news();
    for (const auto& order : orders) {
        for (const auto& [view, search] : views) {
            JobRows rows(*engine, live);
            rows.sort_by(order);
            rows.show(view, search);
            Control control(rows);
            for (int round = 0; round < 25; ++round) {
                for (std::size_t i = below(4) + 1; i > 0; --i) {
                    const std::size_t one = below(jobs.size());
                    JobEdit edit;
                    edit.comment = below(2) != 0 ? u"mine" : u"";
                    switch (below(8)) {
                        case 0:
                            jobs.push_back(file(u"n" + to_utf16(std::to_string(below(30)))));
                            break;
                        case 1:
                            rows.select(jobs[one], true);
                            static_cast<void>(engine->remove(jobs[one], false));  // one that runs goes later
                            jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(one));
                            break;
                        case 2:
                            static_cast<void>(engine->move(jobs[one], categories[below(3)]));
                            break;
                        case 3:
                            static_cast<void>(engine->start(jobs[one]));
                            break;
                        case 4:
                            static_cast<void>(engine->stop(jobs[one]));
                            break;
                        case 5:
                            static_cast<void>(engine->change(jobs[one], edit));
                            break;
                        case 6:
                            static_cast<void>(engine->reorder(jobs[one], Order::first));  // where it waits
                            break;
                        default:
                            rows.select(jobs[one], true);
                    }
                }
                const Changes changes = news();
                rows.changed(changes, now);
                tree.changed(changes);
                JobRows anew(*engine, live);
                anew.sort_by(order);
                anew.show(view, search);
                std::vector<Guid> expected;
                for (std::size_t row = 0; row < anew.size(); ++row) expected.push_back(anew.at(row));
                ASSERT_EQ(control.shown, expected) << round;
                for (std::size_t row = 0; row < rows.size(); ++row) ASSERT_EQ(rows.row_of(rows.at(row)), row);
                for (const Guid& job : rows.selected()) ASSERT_NE(engine->find(job), nullptr);
            }
            EXPECT_EQ(control.alls, 0);
            const ViewTree counted(*engine);
            for (std::size_t i = 0; i < counted.nodes().size(); ++i) {
                EXPECT_EQ(tree.nodes()[i].count, counted.nodes()[i].count) << counted.nodes()[i].label;
                EXPECT_EQ(tree.nodes()[i].unfinished, counted.nodes()[i].unfinished)
                    << counted.nodes()[i].label;
            }
        }
    }
}

TEST_F(RowsTest, ARunningJobChangesItsCellsAndMovesOnceASecond) {
    const auto jobs = add({"http://a/a", "http://a/b"}, true);
    for (const Guid& job : jobs) ASSERT_TRUE(engine->start(job).ok());
    engine->pump();
    JobRows rows(*engine, live);
    rows.sort_by({{Column::speed, true}});
    Control control(rows);
    news();
    const auto step = [&](std::int64_t a, std::int64_t b, std::chrono::milliseconds later) {
        session(jobs[0]).done += a;
        session(jobs[1]).done += b;
        const Changes changes = news();
        live.look(now += later);
        rows.changed(changes, now);
    };
    using std::chrono::milliseconds;
    step(0, 0, milliseconds(1000));
    step(1000, 50000, milliseconds(1000));
    EXPECT_EQ(control.shown, (std::vector<Guid>{jobs[1], jobs[0]}));
    EXPECT_EQ(rows.cell(0, Column::speed), "48.8 KiB/s");
    EXPECT_EQ(rows.cell(0, Column::left), "");  // the size is not known
    const std::size_t before = control.changed;
    step(900000, 0, milliseconds(300));
    EXPECT_EQ(control.shown, (std::vector<Guid>{jobs[1], jobs[0]}));  // not yet
    EXPECT_GT(control.changed, before);
    step(900000, 0, milliseconds(300));
    step(900000, 0, milliseconds(500));
    EXPECT_EQ(control.shown, (std::vector<Guid>{jobs[0], jobs[1]}));
    EXPECT_EQ(rows.facts(0)->sign(), RowSign::running);

    session(jobs[0]).safe_size = 10'000'000;
    step(0, 0, milliseconds(300));
    EXPECT_EQ(rows.cell(0, Column::done), "27 %");
    EXPECT_NE(rows.cell(0, Column::left), "");
    EXPECT_GT(live.down(), 100000);
    session(jobs[0]).twin().file_size = 10'000'000;
    end(jobs[0]);
    rows.changed(news(), now);  // nobody has looked at the figures since
    EXPECT_EQ(rows.cell(*rows.row_of(jobs[0]), Column::done), "100 %");
    EXPECT_EQ(rows.cell(*rows.row_of(jobs[0]), Column::speed), "");
    end(jobs[1]);
    live.look(now += milliseconds(300));
    EXPECT_EQ(live.down(), 0);
    EXPECT_FALSE(rows.facts(rows.size()).has_value());
}

TEST_F(RowsTest, AJobThatHasNotBegunIsNamedByItsAddress) {
    const std::pair<std::string, std::string> names[] = {
        {"http://u:secret@a.example/d/%C3%9Cber%20f.zip",
         "\xC3\x9C"
         "ber f.zip"},
        {"sftp://a.example/d/f", "f"},
        {"http://u:secret@a.example/get/f.php?id=3", "http://a.example/get/f.php?id=3"},
        {"http://u:secret@a.example/d/", "http://a.example/d/"},
        {"http://a.example", "http://a.example"}};
    JobRows rows(*engine, live);
    for (const auto& [address, name] : names) {
        const Guid job = add({address}, true)[0];
        rows.changed(news(), now);
        EXPECT_EQ(rows.cell(*rows.row_of(job), Column::name), name) << address;
    }
}

TEST_F(RowsTest, AWaitingJobsPlaceCountsThoseThatWait) {
    const auto jobs = add({"http://a/a", "http://a/b", "http://a/c", "http://a/d"});
    ASSERT_TRUE(engine->stop(jobs[1]).ok());
    JobRows rows(*engine, live);
    int places = 0;
    rows.on_news([&places](const RowNews& change) { places += change.places ? 1 : 0; });
    const auto all = [&] {
        std::string cells;
        for (const Guid& job : jobs) cells += rows.cell(*rows.row_of(job), Column::order) + ",";
        return cells;
    };
    rows.changed(news(), now);
    EXPECT_EQ(all(), "1,,2,3,");
    ASSERT_TRUE(engine->reorder(jobs[3], Order::first).ok());
    rows.changed(news(), now);
    EXPECT_EQ(places, 1);
    EXPECT_EQ(all(), "2,,3,1,");
}

TEST_F(RowsTest, WaitingJobsMoveInFrontOfAnother) {
    const auto jobs =
        add({"http://a/0", "http://a/1", "http://a/2", "http://a/3", "http://a/4", "http://a/5"});
    ASSERT_TRUE(engine->stop(jobs[0]).ok());
    const auto queue = [&] {
        std::string numbers;
        for (const CJobNode* const job : engine->queue()) numbers += static_cast<char>(job->address.back());
        return numbers;
    };
    // In the order in which they wait, whatever that of the wish; one that does not wait stays.
    EXPECT_TRUE(move_before(*engine, {jobs[5], jobs[0], jobs[3]}, jobs[2]).ok());
    EXPECT_EQ(queue(), "13524");
    EXPECT_TRUE(move_before(*engine, {jobs[1], jobs[5]}, jobs[4]).ok());
    EXPECT_EQ(queue(), "32154");
    EXPECT_TRUE(move_before(*engine, {jobs[3], jobs[2]}, jobs[3]).ok());  // in front of itself
    EXPECT_EQ(queue(), "32154");
    EXPECT_TRUE(move_before(*engine, {jobs[3], jobs[1]}, Guid()).ok());
    EXPECT_EQ(queue(), "25431");
    EXPECT_EQ(move_before(*engine, {jobs[0]}, jobs[1]).fault, Done::Fault::not_waiting);
    EXPECT_EQ(move_before(*engine, {jobs[1]}, jobs[0]).fault, Done::Fault::not_waiting);
    EXPECT_EQ(queue(), "25431");
    for (const std::size_t place : {std::size_t{3}, std::size_t{99}, std::size_t{1}, std::size_t{0}}) {
        ASSERT_TRUE(move_in_queue(*engine, jobs[4], place).ok());
        EXPECT_EQ(queue().find('4'), std::min<std::size_t>(place, 4));
    }
    EXPECT_EQ(queue(), "42531");
}

TEST_F(RowsTest, TheTreeShowsCategoriesFirstAndWhatIsUnread) {
    const Guid job = add({"http://a/a"}, true)[0];
    ASSERT_TRUE(engine->start(job).ok());
    engine->pump();
    ViewTree tree(*engine);
    EXPECT_EQ(tree.nodes()[0].label, "Downloading");
    EXPECT_EQ(tree.nodes()[1].label, "Completed");
    EXPECT_EQ(tree.nodes()[0].count, 1U);
    ViewTree::News heard;
    tree.on_news([&heard](const ViewTree::News& one) { heard = one; });
    news();
    end(job);
    tree.changed(news());
    EXPECT_FALSE(heard.shape);
    EXPECT_EQ(tree.nodes()[1].unread, 1U);
    EXPECT_EQ(tree.nodes()[0].unread, 1U);  // with those below it
    EXPECT_EQ(tree.nodes()[0].unfinished, 0U);
    tree.looked_at(*tree.nodes()[1].view);
    EXPECT_EQ(tree.nodes()[0].unread, 0U);
    EXPECT_EQ(tree.nodes()[1].count, 1U);

    const Guid added = engine->add_category(u"Zed", {}, engine->first_category()->identity).category;
    ASSERT_TRUE(engine->rename_category(added, u"New").ok());
    tree.changed(news());
    EXPECT_TRUE(heard.shape);
    const std::size_t node = tree.find(View::of_category(added));
    ASSERT_NE(node, ViewNode::none);
    EXPECT_EQ(tree.nodes()[node].label, "New");
    EXPECT_EQ(tree.nodes()[node].parent, 0U);
    EXPECT_TRUE(tree.nodes()[node].can_rename);
    EXPECT_EQ(tree.category_for(View::of_category(added)), added);
    EXPECT_EQ(tree.category_for(View::of_state(JobState::failed)), engine->first_category()->identity);
}

TEST_F(RowsTest, TheDaysOfTheTreeFollowAClockThatIsPutForwardAndBack) {
    const Guid job = add({"http://a/a"}, true)[0];
    const std::int64_t added = engine->find(job)->created;
    ViewTree tree(*engine);
    const struct {
        std::int64_t clock;
        std::size_t today;
    } steps[] = {{added + 2 * 86'400, 0}, {added, 1}, {added - 2 * 86'400, 1}, {added + 86'400 * 40, 0}};
    for (const auto& [clock, today] : steps) {
        tree.tick(clock);
        EXPECT_EQ(tree.nodes()[tree.find(View::of_day(DayGroup::today))].count, today) << clock - added;
    }
}

}  // namespace
}  // namespace vantlow
