#include "app/udlmain.h"
#include "components/uvrpngbtn.h"
#include "harvest/worker_thread.h"
#include "platform/check_settings.h"
#include "platform/codec.h"
#include "platform/hosts_config.h"
#include "platform/internet_settings.h"
#include "platform/original_proxy.h"
#include "platform/url_cache.h"
#include "sysproxy/proxy_guard.h"
#include "table/grid_routines.h"
#include "tests/app/recording_browser.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QString u8(const char* s) {
    return QString::fromUtf8(s);
}

struct Recorder {
    QStringList opened;
    int aboutBoxes = 0;
    QStringList order;
};

// A window whose browser and about box only record, shown as the message loop would.
std::unique_ptr<Tfrmvrdl> makeWindow(Recorder* rec = nullptr) {
    auto w = std::make_unique<Tfrmvrdl>(nullptr, recordingBrowser());
    if (rec) {
        w->openInBrowser = [rec](const QString& url) {
            rec->opened << url;
            rec->order << QStringLiteral("browser");
        };
        w->showAboutBox = [rec] {
            ++rec->aboutBoxes;
            rec->order << QStringLiteral("about");
        };
    }
    w->show();
    return w;
}

QVariant storedDownOption() {
    QSettings s(QStringLiteral("VORSASOFT"), QStringLiteral("vorsadaili"));
    return s.value(QStringLiteral("downoption"));
}

QString marks(Tfrmvrdl& w) {
    QString m;
    for (QAction* a : {w.mn01, w.mn02, w.mn03})
        m += a->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
    return m;
}

void fillTable(Tfrmvrdl& w, int n) {
    vorsa::ProxyTable& t = w.table();
    t.opentable();
    for (int i = 1; i <= n; ++i) {
        t.addrecord();
        t.setfield(vorsa::Field::Ip, "10.0.0." + std::to_string(i));
        t.setfield(vorsa::Field::Port, "80");
        t.postrecord();
    }
}

// The addresses the grid shows, top to bottom.
std::vector<std::string> ips(Tfrmvrdl& w) {
    std::vector<std::string> out;
    for (int r = 1; r < w.grid().gridRowCount(); ++r)
        out.push_back(w.grid().cell(1, r));
    return out;
}

std::vector<std::string> ips(std::initializer_list<int> last) {
    std::vector<std::string> out;
    for (int i : last)
        out.push_back("10.0.0." + std::to_string(i));
    return out;
}

// The grid rows (from 1) drawn highlighted, top to bottom.
QList<int> highlighted(Tfrmvrdl& w) {
    QList<int> rows;
    for (const QModelIndex& i : w.sgrid->selectionModel()->selectedRows())
        rows << i.row() + 1;
    std::sort(rows.begin(), rows.end());
    return rows;
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_home;
    QByteArray m_hostsFile;

private Q_SLOTS:
    void initTestCase() {
        // Settings, the lock and every web address stay inside this test: all hosts point at
        // a loopback port where nothing listens.
        QVERIFY(m_home.isValid());
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", m_home.path().toUtf8());
        qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toUtf8());
        m_hostsFile = m_home.filePath(QStringLiteral("hosts.ini")).toUtf8();
        QFile hosts(QString::fromUtf8(m_hostsFile));
        QVERIFY(hosts.open(QIODevice::WriteOnly));
        hosts.write("[hosts]\n");
        for (std::string_view key : vorsa::hostKeys())
            hosts.write(QByteArray(key.data(), qsizetype(key.size())) + "=http://127.0.0.1:9\n");
        hosts.close();
        qputenv("VORSA_HOSTS", m_hostsFile);
        vorsa::reloadHosts();
        qputenv("VORSA_INTERNET_SETTINGS", m_home.filePath(QStringLiteral("inet.ini")).toUtf8());
        QStandardPaths::setTestModeEnabled(false);
    }

    void init() {
        QSettings s(QStringLiteral("VORSASOFT"), QStringLiteral("vorsadaili"));
        s.clear();
        s.sync();
    }

    void startupShowsTheProxyInForceAndTheEchoPage() {
        struct Case {
            int enable;
            const char* server;
            const char* panel;
        };
        const Case cases[] = {
            {1, "1.2.3.4:80", "当前代理为：1.2.3.4:80"},
            {0, "1.2.3.4:80", "当前代理为：停用"},
            {1, "http=1.1.1.1:1;https=2.2.2.2:2", "当前代理为：http=1.1.1.1:1;https=2.2.2.2:2"},
        };
        for (const Case& c : cases) {
            vorsa::writeInternetSettings(c.enable, std::string(c.server));
            RecordingBrowser* eweb = nullptr;
            Tfrmvrdl w(nullptr, recordingBrowser(&eweb));
            w.show();
            QCOMPARE(w.stbPanels[1]->text(), u8(c.panel));
            QCOMPARE(eweb->urls, QStringList{u8("http://127.0.0.1:9/proxy/showip.asp")});
            QCOMPARE(w.eweb, eweb);
            QCOMPARE(eweb->parentWidget(), w.Panel1);
            QCOMPARE(eweb->geometry(), w.Panel1->rect().adjusted(1, 1, -1, -1));
            w.close();
        }
    }

    // Check-page settings that make no sense are named in the first panel once the window is up.
    void startupNamesRefusedCheckSettings() {
        QFile hosts(QString::fromUtf8(m_hostsFile));
        QVERIFY(hosts.open(QIODevice::Append));
        hosts.write("[check]\nmarker=\nbytes=0\n[guard]\ninterval=-5\n");
        hosts.close();
        vorsa::reloadHosts();
        vorsa::reloadCheckSettings();
        {
            RecordingBrowser* eweb = nullptr;
            Tfrmvrdl w(nullptr, recordingBrowser(&eweb));
            w.show();
            const QString panel = w.stbPanels[0]->text();
            QVERIFY2(panel.contains(u8("marker 不能为空")), qPrintable(panel));
            QVERIFY2(panel.contains(u8("bytes 须是 1 到 1048576 之间的整数")), qPrintable(panel));
            QVERIFY(panel.contains(u8("已改用默认值")));
            QVERIFY2(panel.contains(u8("interval 须是 0 到 86400 之间的整数")), qPrintable(panel));
            QCOMPARE(w.Guard()->intervalSeconds(), 60);
            w.close();
        }
        QVERIFY(hosts.open(QIODevice::ReadWrite));
        const QByteArray all = hosts.readAll();
        hosts.resize(0);
        hosts.seek(0);
        hosts.write(all.left(all.indexOf("[check]")));
        hosts.close();
        vorsa::reloadHosts();
        vorsa::reloadCheckSettings();
        QVERIFY(vorsa::checkSettings().problems.empty());
    }

    void proxySwitchAndWebVerificationFromTheToolbar() {
        vorsa::writeInternetSettings(0, std::nullopt);
        vorsa::UrlCache::instance().clear();
        RecordingBrowser* eweb = nullptr;
        Tfrmvrdl w(nullptr, recordingBrowser(&eweb));
        w.show();
        vorsa::ProxyTable& t = w.table();
        t.opentable();
        const char* rows[][3] = {
            {"127.0.0.5", "3128", "√"}, {"127.0.0.6", "81", "⊙"}, {"127.0.0.7", "82", ""}};
        for (auto& r : rows) {
            t.addrecord();
            t.setfield(vorsa::Field::Ip, r[0]);
            t.setfield(vorsa::Field::Port, r[1]);
            t.postrecord();
        }
        vorsa::refreshgrid(w);
        for (int r = 1; r <= 3; ++r)
            w.grid().setCell(5, r, vorsa::gbk::text(rows[r - 1][2]));

        // A selection of rows 1..3 takes the bottom one.
        w.sgrid->selectionModel()->select(
            QItemSelection(w.grid().index(0, 0), w.grid().index(2, 7)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QTest::mousePress(w.buttons.at("vrpngbtn4"), Qt::LeftButton);
        QCOMPARE(w.stbPanels[1]->text(), u8("当前代理为：127.0.0.7:82"));
        QCOMPARE(vorsa::readInternetSettings().ProxyEnable, 1);
        QCOMPARE(vorsa::readInternetSettings().ProxyServer, std::string("127.0.0.7:82"));

        // A row that failed its check is refused with the one message the program shows.
        w.sgrid->selectionModel()->select(
            QItemSelection(w.grid().index(1, 0), w.grid().index(1, 7)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QString message;
        QTimer::singleShot(0, &w, [&message] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box) {
                message = box->text();
                box->accept();
            }
        });
        QTest::mousePress(w.buttons.at("vrpngbtn4"), Qt::LeftButton);
        QCOMPARE(message, u8("此代理无效 "));
        QCOMPARE(vorsa::readInternetSettings().ProxyServer, std::string("127.0.0.7:82"));

        QTest::mousePress(w.buttons.at("vrpngbtn5"), Qt::LeftButton);
        QCOMPARE(w.stbPanels[1]->text(), u8("当前代理为：禁用"));
        QCOMPARE(vorsa::readInternetSettings().ProxyEnable, 0);

        // "网页验证" alternates, starting with the external page.
        for (int i = 0; i < 3; ++i)
            QTest::mousePress(w.buttons.at("btnvail"), Qt::LeftButton);
        QCOMPARE(eweb->urls,
                 (QStringList{
                     u8("http://127.0.0.1:9/proxy/showip.asp"), u8("http://127.0.0.1:9/showip.asp"),
                     u8("http://127.0.0.1:9/yourip.php"), u8("http://127.0.0.1:9/showip.asp")}));
        QCOMPARE(w.buttons.at("btnvail")->property("Tag").toInt(), 1);

        // An address the panel refuses is an error of the command.
        eweb->refuse = true;
        bool threw = false;
        try {
            w.navigate("file:///etc/passwd");
        } catch (const std::runtime_error&) {
            threw = true;
        }
        QVERIFY(threw);
        w.close();
    }

    void layoutAndComponents() {
        auto w = makeWindow();
        QCOMPARE(w->windowTitle(), u8("Vorsa智能代理 V4.2"));
        QCOMPARE(w->size(), QSize(736, 559));
        QCOMPARE(w->pos(), QPoint(0, 0));
        QCOMPARE(w->Panel2->geometry(), QRect(0, 0, 736, 40));
        QCOMPARE(w->Panel1->height(), 130);
        QCOMPARE(w->stb1->height(), 19);
        QCOMPARE(w->stb1->geometry().bottom(), 558);
        QCOMPARE(w->Panel1->geometry().bottom() + 1, w->stb1->geometry().top());
        QCOMPARE(w->sgrid->geometry().top(), 40);
        QCOMPARE(w->sgrid->geometry().bottom() + 1, w->Panel1->geometry().top());
        QCOMPARE(w->stbPanels[0]->width(), 350);
        QCOMPARE(w->stbPanels[1]->width(), 180);
        QVERIFY(w->stbPanels[0]->text().isEmpty());
        QVERIFY(!w->stbPanels[2]->text().isEmpty());

        QCOMPARE(w->Label1->text(), u8("使用说明"));
        QCOMPARE(w->Label1->pos(), QPoint(448, 16));
        QVERIFY(w->Label1->font().underline());
        QCOMPARE(w->Label1->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(w->Lb2->text(), u8("广告过滤最好的浏览器：Vorsa浏览器下载"));
        QCOMPARE(w->Lb2->geometry().topLeft(), QPoint(519, 21));
        QCOMPARE(w->Lb2->width(), 216);

        struct Button {
            const char* name;
            QRect geometry;
            const char* hint;
            bool bound;
        } buttons[] = {
            {"vrpngbtn1", {8, 4, 32, 32}, "下载列表", true},
            {"vrpngbtn11", {46, 6, 32, 32}, "下载并验证", true},
            {"vrpngbtn2", {79, 6, 32, 32}, "验证列表", true},
            {"vrpngbtn3", {117, 6, 32, 32}, "停止验证", true},
            {"vrpngbtn8", {147, 6, 29, 29}, "删除所选", true},
            {"vrpngbtn4", {182, 6, 29, 29}, "启用代理", true},
            {"vrpngbtn5", {217, 6, 29, 29}, "禁用代理", true},
            {"vrpngbtn10", {250, 6, 32, 32}, "设置", true},
            {"vrpngbtn9", {280, 6, 19, 28}, "", true},
            {"vrpngbtn7", {305, 6, 32, 32}, "保存代理列表", true},
            {"vrpngbtn12", {343, 6, 32, 32}, "退出程序", true},
            {"btnvail", {381, 6, 29, 29}, "网页验证", true},
            {"vrpngbtn6", {416, 6, 29, 29}, "软件说明", true},
        };
        QCOMPARE(w->buttons.size(), std::size(buttons));
        for (const Button& b : buttons) {
            Tvrpngbtn* btn = w->buttons.at(b.name);
            QCOMPARE(btn->parentWidget(), w->Panel2);
            QCOMPARE(btn->geometry(), b.geometry);
            QCOMPARE(btn->hint(), u8(b.hint));
            QCOMPARE(bool(btn->Onclick), b.bound);
        }
    }

    void actionsAndMenus() {
        auto w = makeWindow();
        struct Action {
            const char* name;
            const char* category;
            const char* caption;
            const char* hint;
        } actions[] = {
            {"actdown", "列表", "下载代理列表", "下载代理列表"},
            {"actcheck", "列表", "验证有效性", "验证有效性"},
            {"actstop", "列表", "停止验证", "停止验证"},
            {"actstart", "操作", "设为代理", "设为代理"},
            {"actstopproxy", "操作", "停止代理", "停止代理"},
            {"actset", "", "设置按钮", "设置按钮"},
            {"actabout", "", "关于", "使用说明"},
            {"actclose", "", "关闭", "退出程序"},
            {"actvail", "操作", "网页验证", "访问网页验证代理"},
            {"actsave", "列表", "导出文件", "保存列表到文件"},
            {"actlistdel", "选择", "删除所选", "删除所选"},
            {"actgetcity", "列表", "获取地理位置", "获取地理位置"},
            {"actimport", "列表", "导入代理列表", "导入代理列表"},
            {"actdwoncheck", "列表", "下载并验证", ""},
        };
        QCOMPARE(w->ActionList1.size(), std::size(actions));
        for (const Action& a : actions) {
            QAction* act = w->ActionList1.at(a.name);
            QCOMPARE(act->text(), u8(a.caption));
            QCOMPARE(act->property("category").toString(), u8(a.category));
            QCOMPARE(act->statusTip(), u8(a.hint));
            QVERIFY(act->shortcut().isEmpty());
        }

        // The design's three items first; the program's own choices follow after a line.
        const QList<QAction*> groups = w->popsvr->actions();
        QVERIFY(groups.size() > 4);
        const char* captions[] = {"从国内网站下载", "从国外网站下载", "从特定网站获取"};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(groups[i]->text(), u8(captions[i]));
            QVERIFY(groups[i]->isCheckable());
            QVERIFY(groups[i]->isVisible() && groups[i]->isEnabled());
            QVERIFY(!groups[i]->text().contains(QLatin1Char('&')));
        }
        QVERIFY(groups[3]->isSeparator());
        // One line only: after it the program's choices, then the restore command.
        QCOMPARE(groups.size(), 8);
        QAction* const own[] = {w->mnFastCheck, w->mnAutoSwitch, w->mnhttps, w->mnRestoreProxy};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(groups[4 + i], own[i]);
        for (int i = 4; i < groups.size(); ++i)
            QVERIFY(!groups[i]->isSeparator() && !groups[i]->text().isEmpty());
        QVERIFY(groups.contains(w->mnAutoSwitch));
        QVERIFY(groups.contains(w->mnRestoreProxy));
        QCOMPARE(w->mnAutoSwitch->text(), u8("自动切换失效代理"));
        QVERIFY(w->mnAutoSwitch->isCheckable());
        QCOMPARE(w->mnRestoreProxy->text(), u8("恢复原代理设置"));
        QVERIFY(!w->mnRestoreProxy->isCheckable());
        QCOMPARE(w->mnhttps->text(), u8("仅保留支持HTTPS的代理"));
        QVERIFY(w->mnhttps->isCheckable());
        QVERIFY(!w->mnhttps->isChecked());  // off by default
        const QList<QAction*> set = w->popset->actions();
        QCOMPARE(set.size(), 2);
        QCOMPARE(set[0]->text(), u8("导入代理列表"));
        QCOMPARE(set[1]->text(), u8("获取地理位置"));

        // The settings button and the small arrow open their menus at the pointer.
        QCursor::setPos(200, 150);
        w->buttons.at("vrpngbtn10")->Onclick(w->buttons.at("vrpngbtn10"));
        QVERIFY(w->popsvr->isVisible());
        QCOMPARE(w->popsvr->pos(), QCursor::pos());
        w->popsvr->hide();
        w->buttons.at("vrpngbtn9")->Onclick(w->buttons.at("vrpngbtn9"));
        QVERIFY(w->popset->isVisible());
        QCOMPARE(w->popset->pos(), QCursor::pos());
        w->popset->hide();
    }

    void gridShape() {
        auto w = makeWindow();
        QTableView* g = w->sgrid;
        QCOMPARE(w->grid().gridRowCount(), 2);  // header and one empty row before any redraw
        // The program's eight columns as they were, then what a check learns beyond its mark.
        const int widths[] = {40, 170, 60, 80, 220, 50, 50, 64, 50, 50};
        const char* titles[] = {"序号", " IP地址",  " 端口", "协议",  "位置",
                                "验证", "速度(ms)", "",      "HTTPS", "匿名度"};
        QCOMPARE(g->model()->columnCount(), 10);
        for (int c = 0; c < 10; ++c) {
            if (c < 8)
                QCOMPARE(g->columnWidth(c), widths[c]);
            QCOMPARE(g->model()->headerData(c, Qt::Horizontal).toString(), u8(titles[c]));
        }
        // With the program's own check page, which tells neither fact, the grid is the one it
        // always was: eight columns and no sideways scrolling. Where a run may learn the facts
        // they are shown, and the grid scrolls to them.
        for (int c = 0; c < 10; ++c)
            QCOMPARE(g->isColumnHidden(c), c >= 8);
        QCOMPARE(g->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        w->showFactColumns(true);
        QVERIFY(!g->isColumnHidden(8) && !g->isColumnHidden(9));
        QCOMPARE(g->columnWidth(8), widths[8]);
        QCOMPARE(g->columnWidth(9), widths[9]);
        QCOMPARE(g->verticalHeader()->defaultSectionSize(), 18);
        QCOMPARE(g->rowHeight(0), 18);
        QCOMPARE(g->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(g->selectionMode(), QAbstractItemView::ContiguousSelection);
        QCOMPARE(g->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(g->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QVERIFY(g->horizontalHeader()->sectionResizeMode(1) == QHeaderView::Interactive);
        QVERIFY(!(g->model()->flags(g->model()->index(0, 1)) & Qt::ItemIsEditable));
    }

    void statusPanels() {
        auto w = makeWindow();
        w->midshowinfo(vorsa::gbk::text("当前代理为：停用"));
        w->showinfo(vorsa::gbk::text("第一"));
        w->showinfo(vorsa::gbk::text("第二"));
        QCOMPARE(w->stbPanels[0]->text(), u8("第二"));
        QCOMPARE(w->stbPanels[1]->text(), u8("当前代理为：停用"));
    }

    void deleteSelectedRoundTrip() {
        auto w = makeWindow();
        vorsa::ProxyTable& t = w->table();
        t.opentable();
        for (int i = 1; i <= 10; ++i) {
            t.addrecord();
            t.setfield(vorsa::Field::Ip, "10.0.0." + std::to_string(i));
            t.setfield(vorsa::Field::Port, "80");
            t.postrecord();
        }
        vorsa::refreshgrid(*w);
        QCOMPARE(w->stbPanels[0]->text(), u8("共有10个代理"));
        // Select grid rows 2 to 4 (view rows 1 to 3) as a user drags over them.
        auto* sm = w->sgrid->selectionModel();
        sm->select(QItemSelection(w->sgrid->model()->index(1, 0), w->sgrid->model()->index(3, 7)),
                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        Tvrpngbtn* del = w->buttons.at("vrpngbtn8");
        QTest::mousePress(del, Qt::LeftButton);
        QTest::mouseRelease(del, Qt::LeftButton);
        QCOMPARE(w->grid().gridRowCount(), 8);
        const char* left[] = {"1", "5", "6", "7", "8", "9", "10"};
        for (int r = 1; r <= 7; ++r) {
            QCOMPARE(w->grid().cell(0, r), std::to_string(r));
            QCOMPARE(w->grid().cell(1, r), std::string("10.0.0.") + left[r - 1]);
        }
        QCOMPARE(w->stbPanels[0]->text(), u8("共有7个代理"));
    }

    // A redraw keeps what the user sees highlighted, and "删除所选" deletes exactly that.
    void deleteAfterRedrawTakesTheHighlightedRows() {
        auto w = makeWindow();
        fillTable(*w, 10);
        vorsa::refreshgrid(*w);
        QTableView* g = w->sgrid;
        auto clickRow = [&](int gridRow, Qt::KeyboardModifiers mods = {}) {
            const QRect r = g->visualRect(g->model()->index(gridRow - 1, 1));
            QTest::mouseClick(g->viewport(), Qt::LeftButton, mods, r.center());
        };
        Tvrpngbtn* del = w->buttons.at("vrpngbtn8");

        // The user picks row 5; something redraws the grid (a sort, a location pass).
        clickRow(5);
        vorsa::refreshgrid(*w);
        QCOMPARE(highlighted(*w), QList<int>({5}));
        QCOMPARE(g->currentIndex().row() + 1, 5);
        QTest::mousePress(del, Qt::LeftButton);
        QCOMPARE(ips(*w), ips({1, 2, 3, 4, 6, 7, 8, 9, 10}));
        // The delete redraws too: row 5 (now 10.0.0.6) stays current and highlighted.
        QCOMPARE(highlighted(*w), QList<int>({5}));

        // A range survives a redraw as well.
        clickRow(2);
        clickRow(4, Qt::ShiftModifier);
        vorsa::refreshgrid(*w);
        QCOMPARE(highlighted(*w), QList<int>({2, 3, 4}));
        QTest::mousePress(del, Qt::LeftButton);
        QCOMPARE(ips(*w), ips({1, 6, 7, 8, 9, 10}));

        // The last row deleted: the new last row becomes current and highlighted.
        clickRow(6);
        QTest::mousePress(del, Qt::LeftButton);
        QCOMPARE(highlighted(*w), QList<int>({5}));
        QTest::mousePress(del, Qt::LeftButton);
        QCOMPARE(ips(*w), ips({1, 6, 7, 8}));

        // A click on the empty space under the rows leaves the current row highlighted, so
        // the delete still takes the row the user sees.
        clickRow(2);
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {},
                          QPoint(20, g->viewport()->height() - 5));
        QCOMPARE(highlighted(*w), QList<int>({2}));
        QTest::mousePress(del, Qt::LeftButton);
        QCOMPARE(ips(*w), ips({1, 7, 8}));
    }

    // Before any click the first row is current and highlighted, as in a string grid.
    void firstRowHighlightedAtStart() {
        auto w = makeWindow();
        QCOMPARE(highlighted(*w), QList<int>({1}));
        fillTable(*w, 3);
        vorsa::refreshgrid(*w);
        QCOMPARE(highlighted(*w), QList<int>({1}));
    }

    // The header is row 0 of the grid: every row, header included, is 18 pixels high.
    void rowsAre18PixelsHigh() {
        auto w = makeWindow();
        fillTable(*w, 5);
        vorsa::refreshgrid(*w);
        QCOMPARE(w->sgrid->horizontalHeader()->height(), 18);
        for (int r = 0; r < 5; ++r)
            QCOMPARE(w->sgrid->rowHeight(r), 18);
        const QRect first = w->sgrid->visualRect(w->sgrid->model()->index(0, 0));
        const QRect second = w->sgrid->visualRect(w->sgrid->model()->index(1, 0));
        QCOMPARE(second.top() - first.top(), 18);
    }

    // Only a left click (press and release on the label) runs a label's command.
    void labelsRunOnLeftClickOnly() {
        Recorder rec;
        auto w = makeWindow(&rec);
        for (QLabel* label : {w->Label1, w->Lb2}) {
            for (Qt::MouseButton b : {Qt::RightButton, Qt::MiddleButton}) {
                QTest::mouseClick(label, b);
                QTest::mouseDClick(label, b);
            }
            // Pressed on the label, released elsewhere: no click.
            QTest::mousePress(label, Qt::LeftButton, {}, QPoint(2, 2));
            QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(-30, 60));
        }
        QCOMPARE(rec.opened.size(), 0);
        QCOMPARE(rec.aboutBoxes, 0);
        QTest::mouseClick(w->Lb2, Qt::LeftButton);
        QCOMPARE(rec.opened.size(), 1);
        QTest::mouseClick(w->Label1, Qt::LeftButton);
        QCOMPARE(rec.opened.size(), 2);
        QCOMPARE(rec.aboutBoxes, 1);
    }

    // Every toolbar button shows its strip, and its size comes from it.
    void toolbarPictures() {
        auto w = makeWindow();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        for (const auto& [name, btn] : w->buttons) {
            QVERIFY2(!btn->picture().isNull(), name.c_str());
            QCOMPARE(btn->size(), QSize(btn->picture().width() / 4, btn->picture().height()));
            // The normal frame is drawn: some pixel differs from the bare banner.
            const QImage shot = w->Panel2->grab(btn->geometry()).toImage();
            QVERIFY2(shot != w->Panel2->grab(QRect(600, 0, btn->width(), 1)).toImage(),
                     name.c_str());
        }
        QCOMPARE(w->buttons.at("vrpngbtn1")->size(), QSize(32, 32));
        QCOMPARE(w->buttons.at("vrpngbtn8")->size(), QSize(29, 29));
        QCOMPARE(w->buttons.at("vrpngbtn9")->size(), QSize(19, 28));
    }

    void buttonFiresOnPressOnly() {
        auto w = makeWindow();
        Tvrpngbtn btn(w->Panel2);
        int clicks = 0;
        QObject* sender = nullptr;
        btn.Onclick = [&](QObject* s) {
            ++clicks;
            sender = s;
        };
        QTest::mousePress(&btn, Qt::RightButton);
        QTest::mousePress(&btn, Qt::MiddleButton);
        QCOMPARE(clicks, 0);
        QCOMPARE(btn.state(), 0);
        QTest::mousePress(&btn, Qt::LeftButton);
        QCOMPARE(clicks, 1);
        QCOMPARE(btn.state(), 2);
        QCOMPARE(sender, &btn);
        QTest::mouseRelease(&btn, Qt::LeftButton);
        QCOMPARE(clicks, 1);
        QCOMPARE(btn.state(), 0);
    }

    void helpAndAbout() {
        Recorder rec;
        auto w = makeWindow(&rec);
        const QString maker = QString::fromStdString(vorsa::hostBase("maker"));
        const QString help =
            maker + QStringLiteral("/a/jishuwenzhang/ruanjianshiyong/20110902/15.html");
        QTest::mouseClick(w->Label1, Qt::LeftButton);
        QTest::mousePress(w->buttons.at("vrpngbtn6"), Qt::LeftButton);
        QCOMPARE(rec.opened, QStringList({help, help}));
        QCOMPARE(rec.order, QStringList({QStringLiteral("browser"), QStringLiteral("about"),
                                         QStringLiteral("browser"), QStringLiteral("about")}));
        QTest::mouseClick(w->Lb2, Qt::LeftButton);
        QCOMPARE(rec.opened.last(),
                 maker + QStringLiteral("/a/ruanjianxiazai/vorsaruanjian/20110901/7.html"));
        QCOMPARE(rec.aboutBoxes, 2);
    }

    void errorsGoToAMessageBox() {
        auto w = makeWindow();
        QString title, text;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box) {
                title = box->windowTitle();
                text = box->text();
                box->accept();
            }
        });
        w->runCommand([] { throw std::runtime_error(vorsa::gbk::text("无法读取文件")); });
        QCOMPARE(title, u8("Vorsa智能代理"));
        QCOMPARE(text, u8("无法读取文件"));
    }

    void noValidationStartsAfterTheWindowClosed() {
        // The window closes while listtable shows its count; its wait and the validation
        // start of "下载并验证" come after that and must find the window closed.
        auto w = makeWindow();
        vorsa::ProxyTable& t = w->table();
        t.opentable();
        t.addrecord();
        t.setfield(vorsa::Field::Ip, "127.0.0.1");
        t.setfield(vorsa::Field::Port, "9");
        t.postrecord();
        w->state().CheckAfterDown = true;
        QTimer::singleShot(0, w.get(), [&w] { w->close(); });
        w->listtable();
        QVERIFY(!w->isVisible());
        QVERIFY(w->state().StopFlag);
        QVERIFY(!w->state().Busy);
        // A run would have pruned the unverified row and announced its count.
        QTest::qWait(300);
        QCOMPARE(w->stbPanels[0]->text(), u8("共有1个代理"));
        QCOMPARE(w->table().count(), 1);
        w.reset();
        vorsa::harvestRevive();
    }

    void downOptionRoundTrips_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("expectedMarks");
        QTest::addColumn<QVariant>("savedAfterClose");
        QTest::newRow("no value") << QVariant() << "100" << QVariant(QStringLiteral("100"));
        QTest::newRow("011") << QVariant(QStringLiteral("011")) << "011"
                             << QVariant(QStringLiteral("011"));
        QTest::newRow("too short")
            << QVariant(QStringLiteral("1")) << "100" << QVariant(QStringLiteral("1"));
        QTest::newRow("too long") << QVariant(QStringLiteral("1010")) << "100"
                                  << QVariant(QStringLiteral("1010"));
        QTest::newRow("1x1") << QVariant(QStringLiteral("1x1")) << "101"
                             << QVariant(QStringLiteral("1x1"));
        QTest::newRow("three zeros")
            << QVariant(QStringLiteral("000")) << "000" << QVariant(QStringLiteral("000"));
        QTest::newRow("not a string")
            << QVariant(QStringList{QStringLiteral("0"), QStringLiteral("1")}) << "100"
            << QVariant(QStringLiteral("100"));
    }

    void downOptionRoundTrips() {
        QFETCH(QVariant, stored);
        QFETCH(QString, expectedMarks);
        QFETCH(QVariant, savedAfterClose);
        if (stored.isValid()) {
            QSettings s(QStringLiteral("VORSASOFT"), QStringLiteral("vorsadaili"));
            s.setValue(QStringLiteral("downoption"), stored);
            s.sync();
        }
        auto w = makeWindow();
        QCOMPARE(marks(*w), expectedMarks);
        w->close();  // the close box
        QCOMPARE(storedDownOption(), savedAfterClose);
    }

    void clickingRebuildsDownOption() {
        {
            auto w = makeWindow();
            w->mn01->trigger();  // uncheck the domestic group: nothing is checked
            QCOMPARE(marks(*w), QStringLiteral("000"));
            w->mn03->trigger();
            QCOMPARE(QString::fromStdString(w->downOption()), QStringLiteral("001"));
            w->actcloseExecute(w.get());  // the exit button saves the same way
        }
        QCOMPARE(storedDownOption().toString(), QStringLiteral("001"));
        auto w = makeWindow();
        QCOMPARE(marks(*w), QStringLiteral("001"));
    }

    // "仅保留支持HTTPS的代理" is stored at once, as a value of its own beside the groups.
    void httpsOnlyIsStored() {
        {
            auto w = makeWindow();
            QVERIFY(!w->mnhttps->isChecked());
            w->mnhttps->trigger();
            QVERIFY(w->mnhttps->isChecked());
            QSettings s(QStringLiteral("VORSASOFT"), QStringLiteral("vorsadaili"));
            QCOMPARE(s.value(QStringLiteral("httpsonly")).toString(), QStringLiteral("1"));
        }
        {
            auto w = makeWindow();
            QVERIFY(w->mnhttps->isChecked());
            w->mnhttps->trigger();
        }
        auto w = makeWindow();
        QVERIFY(!w->mnhttps->isChecked());
    }

    // "自动切换失效代理" is on at a first start and its choice is kept with the source groups;
    // 启用代理 puts the proxy under watch, 禁用代理, the restore and the close end the watch;
    // "恢复原代理设置" puts back the setting from before the first switch.
    void autoSwitchAndRestoreFromTheSettingsMenu() {
        vorsa::writeInternetSettings(0, std::string("10.9.9.9:8000"));
        QFile::remove(QString::fromStdString(vorsa::originalProxySettingPath()));
        {
            auto w = makeWindow();
            QVERIFY(w->mnAutoSwitch->isChecked());
            QVERIFY(w->Guard()->enabled());
            QCOMPARE(w->Guard()->intervalSeconds(), 60);
            vorsa::ProxyTable& t = w->table();
            t.opentable();
            t.addrecord();
            t.setfield(vorsa::Field::Ip, "127.0.0.5");
            t.setfield(vorsa::Field::Port, "3128");
            t.postrecord();
            vorsa::refreshgrid(*w);
            auto enable = [&] { QTest::mousePress(w->buttons.at("vrpngbtn4"), Qt::LeftButton); };
            enable();
            QCOMPARE(w->stbPanels[1]->text(), u8("当前代理为：127.0.0.5:3128"));
            QVERIFY(w->Guard()->ticking());
            QCOMPARE(w->Guard()->inForce()->entry(), std::string("127.0.0.5:3128"));

            w->mnAutoSwitch->trigger();  // off: the ticks stop
            QVERIFY(!w->Guard()->enabled());
            QVERIFY(!w->Guard()->ticking());
            w->mnAutoSwitch->trigger();  // on again: the proxy still in force is watched
            QVERIFY(w->Guard()->ticking());

            QTest::mousePress(w->buttons.at("vrpngbtn5"), Qt::LeftButton);  // 禁用代理
            QVERIFY(!w->Guard()->ticking());
            QVERIFY(!w->Guard()->inForce());
            enable();
            QVERIFY(w->Guard()->ticking());

            w->mnRestoreProxy->trigger();
            QCOMPARE(w->stbPanels[0]->text(), u8("已恢复原代理设置"));
            QCOMPARE(w->stbPanels[1]->text(), u8("当前代理为：停用"));
            QCOMPARE(vorsa::readInternetSettings().ProxyEnable, 0);
            QCOMPARE(vorsa::readInternetSettings().ProxyServer, std::string("10.9.9.9:8000"));
            QVERIFY(!w->Guard()->ticking());
            w->mnRestoreProxy->trigger();  // nothing kept any more
            QCOMPARE(w->stbPanels[0]->text(), u8("没有保存的原代理设置，无需恢复"));

            enable();
            w->mnAutoSwitch->trigger();  // off, and so it is stored at the close
            w->close();
            // The proxy stays in force after the program ends.
            QCOMPARE(vorsa::readInternetSettings().ProxyEnable, 1);
        }
        QSettings s(QStringLiteral("VORSASOFT"), QStringLiteral("vorsadaili"));
        QCOMPARE(s.value(QStringLiteral("autoswitch")).toString(), QStringLiteral("0"));
        auto w = makeWindow();
        QVERIFY(!w->mnAutoSwitch->isChecked());
        QVERIFY(!w->Guard()->enabled());
        w->close();
        vorsa::writeInternetSettings(0, std::nullopt);
        QFile::remove(QString::fromStdString(vorsa::originalProxySettingPath()));
    }

    void secondInstanceExitsAtOnce() {
        QTemporaryDir runtime;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The program itself runs its browser panel, whose Chromium the sanitizers cannot
        // follow: in those builds they stay quiet for it.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   QStringLiteral("detect_leaks=0:new_delete_type_mismatch=0"));
        env.insert(QStringLiteral("TSAN_OPTIONS"), QStringLiteral("report_bugs=0"));
        QProcess first;
        first.setProcessEnvironment(env);
        first.start(QStringLiteral(VORSA_EXE), {});
        QVERIFY(first.waitForStarted());
        // Wait until the first instance holds its lock.
        const QByteArray lock = runtime.filePath(QStringLiteral("vorsadaili.lock")).toUtf8();
        bool held = false;
        for (int i = 0; i < 200 && !held; ++i) {
            int fd = ::open(lock.constData(), O_RDONLY);
            if (fd >= 0) {
                held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
                ::close(fd);
            }
            if (!held)
                QTest::qWait(25);
        }
        QVERIFY(held);
        const QString settingsFile =
            m_home.filePath(QStringLiteral("config/VORSASOFT/vorsadaili.conf"));
        const QDateTime before = QFileInfo(settingsFile).lastModified();

        QProcess second;
        second.setProcessEnvironment(env);
        QElapsedTimer timer;
        timer.start();
        second.start(QStringLiteral(VORSA_EXE), {});
        // A second window would stay until it is closed; the second start ends by itself.
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(timer.elapsed() < 20000);
        QCOMPARE(QFileInfo(settingsFile).lastModified(), before);
        QCOMPARE(first.state(), QProcess::Running);  // the first one is unaffected

        first.kill();
        first.waitForFinished();
        // A killed instance does not block the next start.
        int fd = ::open(lock.constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
    }
};

QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
