#include "platform/codec.h"
#include "table/grid_routines.h"
#include "tests/support/fake_host.h"

#include <gtest/gtest.h>

using namespace vorsa;
using vorsa::test::appendRow;
using vorsa::test::FakeHost;
using vorsa::test::utf8;

namespace {

std::vector<std::string> column(StringGridModel& g, int col) {
    std::vector<std::string> out;
    for (int r = 1; r < g.gridRowCount(); ++r)
        out.push_back(utf8(g.cell(col, r)));
    return out;
}

}  // namespace

TEST(Grid, StartsWithHeadersAndOneEmptyRow) {
    FakeHost host;
    StringGridModel& g = host.grid();
    EXPECT_EQ(g.gridRowCount(), 2);
    const char* headers[] = {"序号", " IP地址",  " 端口", "协议",  "位置",
                             "验证", "速度(ms)", "",      "HTTPS", "匿名度"};
    const int widths[] = {40, 170, 60, 80, 220, 50, 50, 64, 50, 50};
    ASSERT_EQ(g.columnCount(), 10);
    for (int c = 0; c < 10; ++c) {
        EXPECT_EQ(utf8(g.cell(c, 0)), headers[c]) << c;
        EXPECT_EQ(gridColumn(c).width, widths[c]) << c;
    }
    EXPECT_EQ(g.cell(1, 1), "");
}

// What a check learned beyond its mark: a tick where an https page came through the proxy,
// the anonymity in words; blank where not tested or not told.
TEST(Grid, TheFactsShowInTheLastTwoColumns) {
    FakeHost host;
    ProxyTable& t = host.table();
    const struct {
        ProxyFacts facts;
        const char* https;
        const char* anonymity;
    } rows[] = {
        {{HttpsSupport::Yes, Anonymity::Elite}, "√", "高匿"},
        {{HttpsSupport::No, Anonymity::Anonymous}, "", "匿名"},
        {{HttpsSupport::Unknown, Anonymity::Transparent}, "", "透明"},
        {{}, "", ""},
    };
    for (const auto& r : rows) {
        appendRow(t, "10.0.0." + std::to_string(t.count() + 1), "80");
        t.setfacts(r.facts);
        t.postrecord();
    }
    refreshgrid(host);
    StringGridModel& g = host.grid();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(utf8(g.cell(8, i + 1)), rows[i].https) << i;
        EXPECT_EQ(utf8(g.cell(9, i + 1)), rows[i].anonymity) << i;
        EXPECT_EQ(utf8(g.cell(7, i + 1)), "");
    }
    // Written over, as a run writes them, beside the mark and speed of the same row: every
    // written column keeps its own text.
    g.setCell(5, 4, gbk::text("√"));
    g.setCell(9, 4, gbk::text("高匿"));
    g.setCell(6, 4, "12");
    g.setCell(8, 4, gbk::text("√"));
    g.setCell(9, 1, "");
    EXPECT_EQ(utf8(g.cell(5, 4)), "√");
    EXPECT_EQ(utf8(g.cell(6, 4)), "12");
    EXPECT_EQ(utf8(g.cell(8, 4)), "√");
    EXPECT_EQ(utf8(g.cell(9, 4)), "高匿");
    EXPECT_EQ(utf8(g.cell(9, 1)), "");
    EXPECT_EQ(utf8(g.cell(1, 4)), "10.0.0.4");
    EXPECT_EQ(g.data(g.index(3, 9)).toString().toStdString(), "高匿");
    // A copied row keeps its written cells past the eighth column.
    StringGridModel::Row row(t.stored(4));
    row.setCell(9, gbk::text("匿名"));
    row.setCell(2, "81");
    const StringGridModel::Row copy(row);
    EXPECT_EQ(utf8(copy.cell(9, 4)), "匿名");
    EXPECT_EQ(copy.cell(2, 4), "81");
    EXPECT_EQ(copy.cell(1, 4), "10.0.0.4");
}

TEST(Grid, RefreshShowsRecordsAndTheCount) {
    FakeHost host;
    refreshgrid(host);  // closed, empty table
    EXPECT_EQ(host.grid().gridRowCount(), 1);
    EXPECT_EQ(host.panel1(), "共有0个代理");

    ProxyTable& t = host.table();
    appendRow(t, "1.1.1.1", "80", "HTTP", "北京");
    appendRow(t, "2.2.2.2", "8080");
    t.gofirst();
    t.setflag(Field::Verified, true);
    t.setinteger(Field::Speed, 235);
    t.postrecord();
    refreshgrid(host);
    EXPECT_EQ(column(host.grid(), 0), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(column(host.grid(), 1), (std::vector<std::string>{"1.1.1.1", "2.2.2.2"}));
    EXPECT_EQ(column(host.grid(), 4), (std::vector<std::string>{"北京", ""}));
    EXPECT_EQ(column(host.grid(), 5), (std::vector<std::string>{"√", ""}));
    EXPECT_EQ(column(host.grid(), 6), (std::vector<std::string>{"235", ""}));
    EXPECT_EQ(host.panel1(), "共有2个代理");

    // A row that showed a mark before the redraw but is not verified shows empty cells.
    host.grid().setCell(5, 2, gbk::text("⊙"));
    host.grid().setCell(6, 2, "99999");
    refreshgrid(host);
    EXPECT_EQ(column(host.grid(), 5), (std::vector<std::string>{"√", ""}));
    EXPECT_EQ(column(host.grid(), 6), (std::vector<std::string>{"235", ""}));
}

TEST(Grid, ListtableDropsBlankAndRepeatedAddresses) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> rows;
        std::vector<std::string> expectedIps;
    } cases[] = {
        {"blank and repeat",
         {{" ", "1"}, {"1.1.1.1", "80"}, {"1.1.1.1", "8080"}, {"2.2.2.2", "3"}},
         {"1.1.1.1", "2.2.2.2"}},
        {"one record", {{"5.5.5.5", "80"}}, {"5.5.5.5"}},
        {"control characters count as blank",
         {{"\t\r", "1"}, {"", "2"}, {"3.3.3.3", "3"}},
         {"3.3.3.3"}},
        // Trimmed addresses are compared with their sorted neighbour only: a leading blank
        // sorts first, so it meets its twin only when nothing sorts in between.
        {"blank-led address adjacent", {{" 1.1.1.1", "1"}, {"1.1.1.1", "2"}}, {" 1.1.1.1"}},
        {"blank-led address apart",
         {{" 1.1.1.1", "1"}, {"0.0.0.0", "2"}, {"1.1.1.1", "3"}},
         {" 1.1.1.1", "0.0.0.0", "1.1.1.1"}},
        {"three repeats at the end",
         {{"9.9.9.9", "1"}, {"9.9.9.9", "2"}, {"9.9.9.9", "3"}},
         {"9.9.9.9"}},
        {"only blanks", {{" ", "1"}, {"", "2"}}, {}},
    };
    for (const Case& c : cases) {
        FakeHost host;
        host.state().Busy = true;
        for (const auto& [ip, port] : c.rows)
            appendRow(host.table(), ip, port);
        listtable(host);
        EXPECT_EQ(column(host.grid(), 1), c.expectedIps) << c.name;
        EXPECT_EQ(host.panel1(), "共有" + std::to_string(c.expectedIps.size()) + "个代理")
            << c.name;
        EXPECT_FALSE(host.state().Busy) << c.name;
    }
}

TEST(Grid, ListtableOnAnEmptyTableDoesNothing) {
    FakeHost host;
    host.state().Busy = true;
    host.state().CheckAfterDown = true;
    listtable(host);
    EXPECT_TRUE(host.events.empty());
    EXPECT_TRUE(host.state().Busy);
    EXPECT_EQ(host.grid().gridRowCount(), 2);
}

TEST(Grid, ListtableStartsValidationAfterAPauseWhenAsked) {
    FakeHost host;
    appendRow(host.table(), "1.1.1.1", "80");
    host.state().CheckAfterDown = true;
    listtable(host);
    ASSERT_EQ(host.events.size(), 3u);
    EXPECT_EQ(host.events[0], "showinfo:共有1个代理");
    EXPECT_EQ(host.events[1], "pause:1200");
    EXPECT_EQ(host.events[2], "actcheckExecute");
    EXPECT_TRUE(host.state().CheckAfterDown);  // the run clears it, not listtable
}

TEST(Grid, DeleteRowsKeepsTheOthersInOrder) {
    struct Case {
        int top, bottom;
        std::vector<std::string> expected;
    } cases[] = {
        {2, 4, {"1", "5", "6", "7", "8", "9", "10"}},
        {9, 15, {"1", "2", "3", "4", "5", "6", "7", "8"}},  // past the end: only what exists
        {10, 10, {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        {11, 12, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},  // no record there
    };
    for (const Case& c : cases) {
        FakeHost host;
        for (int i = 1; i <= 10; ++i)
            appendRow(host.table(), std::to_string(i), "80");
        refreshgrid(host);
        host.selection = {c.top, c.bottom};
        actlistdelExecute(host);
        EXPECT_EQ(column(host.grid(), 1), c.expected) << c.top << "-" << c.bottom;
        std::vector<std::string> numbers;
        for (std::size_t i = 1; i <= c.expected.size(); ++i)
            numbers.push_back(std::to_string(i));
        EXPECT_EQ(column(host.grid(), 0), numbers);
    }
}

TEST(Grid, SorttableAndClearing) {
    FakeHost host;
    sorttable(host, Field::Speed);  // empty: nothing at all
    EXPECT_TRUE(host.events.empty());

    appendRow(host.table(), "2.2.2.2", "80");
    appendRow(host.table(), "1.1.1.1", "80");
    sorttable(host, Field::Ip);
    EXPECT_EQ(column(host.grid(), 1), (std::vector<std::string>{"1.1.1.1", "2.2.2.2"}));

    clearrows(host.grid());
    EXPECT_EQ(host.grid().gridRowCount(), 3);
    EXPECT_EQ(column(host.grid(), 1), (std::vector<std::string>{"", ""}));
    cleartable(host.table());
    EXPECT_EQ(host.table().count(), 0);
    EXPECT_EQ(host.table().sortKey(), Field::Ip);  // emptying keeps the sort key
}

// A drawn row shows its record as it was drawn: a later edit or delete of the record shows
// after the next redraw only. Cells written afterwards (a check's result) sit beside the drawn
// ones, an empty written text included; rows added by a larger row count start empty.
TEST(Grid, DrawnRowsKeepTheirTextsUntilTheNextRedraw) {
    FakeHost host;
    ProxyTable& t = host.table();
    appendRow(t, "1.1.1.1", "80", "HTTP", "北京");
    appendRow(t, "2.2.2.2", "8080");
    t.gofirst();
    t.gonext();
    t.setflag(Field::Verified, true);
    t.setinteger(Field::Speed, 42);
    t.postrecord();
    refreshgrid(host);
    StringGridModel& g = host.grid();
    EXPECT_EQ(column(g, 0), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(column(g, 4), (std::vector<std::string>{"北京", ""}));
    EXPECT_EQ(column(g, 5), (std::vector<std::string>{"", "√"}));
    EXPECT_EQ(column(g, 6), (std::vector<std::string>{"", "42"}));

    t.gofirst();
    t.setfield(Field::Ip, "9.9.9.9");
    t.postrecord();
    t.gonext();
    t.deleterecord();
    EXPECT_EQ(column(g, 1), (std::vector<std::string>{"1.1.1.1", "2.2.2.2"}));

    g.setCell(5, 1, gbk::text("⊙"));
    g.setCell(6, 1, "120");
    g.setCell(4, 2, "");
    g.setCell(6, 1, "130");
    EXPECT_EQ(column(g, 5), (std::vector<std::string>{"⊙", "√"}));
    EXPECT_EQ(column(g, 6), (std::vector<std::string>{"130", "42"}));
    EXPECT_EQ(column(g, 4), (std::vector<std::string>{"北京", ""}));
    EXPECT_EQ(column(g, 2), (std::vector<std::string>{"80", "8080"}));
    EXPECT_EQ(g.data(g.index(0, 5)).toString().toStdString(), "⊙");
    EXPECT_EQ(g.data(g.index(1, 0)).toString().toStdString(), "2");

    g.setGridRowCount(4);
    EXPECT_EQ(column(g, 1), (std::vector<std::string>{"1.1.1.1", "2.2.2.2", ""}));
    g.setCell(7, 3, "x");
    EXPECT_EQ(column(g, 7), (std::vector<std::string>{"", "", "x"}));

    refreshgrid(host);
    EXPECT_EQ(column(g, 1), (std::vector<std::string>{"9.9.9.9"}));
    EXPECT_EQ(column(g, 5), (std::vector<std::string>{""}));
}

// A copied row keeps every written cell (a copy once read the second length from the texts).
TEST(Grid, ACopiedRowKeepsEveryWrittenCell) {
    ProxyRecord r;
    r.Ip = "10.0.0.1";
    r.Port = "80";
    StringGridModel::Row row{PackedRecord(r)};
    row.setCell(5, gbk::text("√"));
    row.setCell(6, "1234");
    row.setCell(2, "81");
    const StringGridModel::Row copy(row);
    EXPECT_EQ(utf8(copy.cell(5, 1)), "√");
    EXPECT_EQ(copy.cell(6, 1), "1234");
    EXPECT_EQ(copy.cell(2, 1), "81");
    EXPECT_EQ(copy.cell(1, 1), "10.0.0.1");
}
