// A project's life through the measurement dialog of the advanced mode, as a
// user walks it: a first measurement of a synthetic scene with images picked
// in the add-images dialog, more images added through the redo dialog's
// defaults, a redo with the advanced rows changed, a point switched off in
// the points table, a redo whose add-images dialog is cancelled, a run
// stopped midway and the dialog closed, then the project opened again. After
// each run the command the kernel ran, the point numbers, the points table
// and the verdict are checked against the project as the C API reads it.
#include "cORQ_DlgAddImages.h"
#include "cORQ_DlgMeaMain.h"
#include "cORQ_DlgMeaRedoCalc.h"
#include "cORQ_MeaMainParts.h"
#include "cORQ_WgFixedReferencePoints.h"
#include "cORQ_WgMeaPoints.h"
#include "cORQ_WgSwitchButton.h"

#include "GuiTestSupport.h"
#include "ORQ_API.h"
#include "ZEPH_Codes.h"
#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "qMod_MeaTables.h"
#include "qORQ_BaseDI.h"
#include "testing/LogCapture.h"
#include "testing/SyntheticTemplate.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <vector>

namespace {

bool MeaLifeWaitUntil(const std::function<bool()>& condition, int limitMs = 240000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // A due timer (the dialog's delayed start) may still wait in the queue.
    QCoreApplication::processEvents();
    return condition();
}

// What the user does in each modal dialog that opens: the next answer for
// its class is taken when the dialog shows. A dialog nobody answers for is
// cancelled and counted, so the test fails instead of hanging.
class cMeaLifeUser : public QObject {
public:
    using Answer = std::function<void(QWidget*)>;
    cMeaLifeUser()
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Look(); });
        m_timer.start();
    }
    void Will(const char* className, Answer answer) { m_answers.push_back({className, std::move(answer)}); }
    bool AllAnswered() const { return m_answers.empty(); }
    QStringList unexpected;  // class names of the dialogs cancelled
    QStringList boxes;       // texts of the message boxes seen

private:
    void Look()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || Handled(modal))
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (!box->isVisible())
                return;
            m_handled << modal;
            boxes << box->text();
            if (!box->buttons().isEmpty())
                box->buttons().first()->click();
            return;
        }
        if (!modal->isVisible())
            return;
        m_handled << modal;
        if (!m_answers.empty() && modal->inherits(m_answers.front().first)) {
            Answer answer = std::move(m_answers.front().second);
            m_answers.erase(m_answers.begin());
            answer(modal);
            return;
        }
        unexpected << modal->metaObject()->className();
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
    }
    std::vector<std::pair<const char*, Answer>> m_answers;
    // A dialog answered once is not answered again when it comes back to
    // the front after a dialog of its own.
    bool Handled(QWidget* w) const
    {
        for (const QPointer<QWidget>& h : m_handled)
            if (h == w)
                return true;
        return false;
    }
    QList<QPointer<QWidget>> m_handled;
    QTimer m_timer;
};

// The last command row of the project: the switches the kernel ran with.
struct sMeaLifeCommand {
    bool additional, measure, remeasure, orient, reorient, keep, assign, bundle, adapters, sort;
};

bool operator==(const sMeaLifeCommand& a, const sMeaLifeCommand& b)
{
    return a.additional == b.additional && a.measure == b.measure && a.remeasure == b.remeasure &&
           a.orient == b.orient && a.reorient == b.reorient && a.keep == b.keep && a.assign == b.assign &&
           a.bundle == b.bundle && a.adapters == b.adapters && a.sort == b.sort;
}

std::ostream& operator<<(std::ostream& out, const sMeaLifeCommand& c)
{
    return out << "additional " << c.additional << ", measure " << c.measure << ", remeasure " << c.remeasure
               << ", orient " << c.orient << ", reorient " << c.reorient << ", keep " << c.keep << ", assign "
               << c.assign << ", bundle " << c.bundle << ", adapters " << c.adapters << ", sort " << c.sort;
}

// The add-images dialog whose file dialog answers with the files the user
// picks: what follows the pick (the kernel's refusals, the warning) is the
// dialog's own.
class cMeaLifePickingAddImages : public cORQ_DlgAddImages {
public:
    using cORQ_DlgAddImages::cORQ_DlgAddImages;
    QStringList picked;

protected:
    QStringList PickFiles(const QString&) override { return picked; }
};

struct sMeaLifeParts : cORQ_MeaMainParts {
    QStringList picked;
    bool RunAddImages(qMod_CommonMeaMain* model, const QStringList& cameraNames, QWidget* parent) override
    {
        cMeaLifePickingAddImages dialog("kernel:AddImages", cameraNames, parent);
        dialog.picked = picked;
        dialog.SetModel(model);
        return dialog.exec() == QDialog::Accepted;
    }
};

class MeaLifeTest : public OrqGuiTesting::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        qputenv("ORQ_APPDATA_DIR", (privateFolder() + "/appdata").toLocal8Bit());
        qputenv("ORQ_DOCUMENTS_DIR", (privateFolder() + "/documents").toLocal8Bit());
        qputenv("ZEPH_DATA_DIR", (privateFolder() + "/kernel").toLocal8Bit());
        qunsetenv("ZEPH_FAIL");
        ASSERT_EQ(gORQ_Init(1), orq_Success);
        m_instance = cORQ_Instance::Get();
        ASSERT_NE(m_instance, nullptr);
        const QString projects = privateFolder() + "/projects";
        ASSERT_TRUE(QDir().mkpath(projects));
        ASSERT_EQ(gORQ_SetProjectDirectory(projects.toStdWString().c_str()), orq_Success);
        ASSERT_NE(m_instance->CreateEventHandler(), nullptr);
        cORQ_DlgMeaMain::SetParts(nullptr);

        zeph::compute::SynthOptions options;
        options.images = 6;
        options.reference = 10;
        options.coded = 6;
        options.uncoded = 6;
        options.scaleBars = 2;
        options.noise = 0.05;
        options.seed = 11;
        OrqTesting::sSyntheticScene made;
        ASSERT_NO_FATAL_FAILURE(OrqTesting::WriteSyntheticScene(options, privateFolder() + "/scene", &made));
        m_images = made.images;
        m_scene = made.folder;
        OrqTesting::sSyntheticTemplate ids;
        ASSERT_NO_FATAL_FAILURE(OrqTesting::CreateSyntheticTemplate(made.synth, &ids));
        m_template = QString::fromStdWString(ids.templateId);
    }
    void TearDown() override
    {
        cORQ_DlgMeaMain::SetParts(nullptr);
        if (m_instance && m_instance->GetEventHandler())
            m_instance->DestroyEventHandler();
        while (gORQ_IsInitialized() == orq_Success)
            gORQ_Release();
        cORQ_Instance::DestroyInstance();
        qunsetenv("ZEPH_DATA_DIR");
        GuiTest::TearDown();
    }

    // The user picks `files` for the one camera and leaves the dialog with OK.
    static cMeaLifeUser::Answer AddImages(QStringList files)
    {
        return [files](QWidget* w) {
            auto* dialog = static_cast<cORQ_DlgAddImages*>(w);
            dialog->AddImagesToCamera(0, files);
            dialog->OkButton()->click();
        };
    }

    static sMeaLifeCommand LastCommand(const QString& project)
    {
        sMeaLifeCommand c{};
        auto di = qORQ_BaseDI::Create(cORQ_Instance::Get()->GetConduit(), project);
        unsigned rows = 0;
        if (!di || di->SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_PROJECT_COMMAND)) != 0 ||
            di->GetRowCount(&rows) != 0 || rows == 0 || di->MoveTo(rows - 1) != 0) {
            ADD_FAILURE() << "no command row in " << project.toStdString();
            return c;
        }
        c.additional = di->GetBool(7);
        c.measure = di->GetBool(9);
        c.remeasure = di->GetBool(10);
        c.orient = di->GetBool(11);
        c.reorient = di->GetBool(12);
        c.keep = di->GetBool(13);
        c.assign = di->GetBool(14);
        c.bundle = di->GetBool(8);
        c.adapters = di->GetBool(24);
        c.sort = di->GetBool(25);
        return c;
    }

    // The project's points as the C API reads them, by number.
    static std::map<int, sORQ_Point> Points(const QString& project)
    {
        std::map<int, sORQ_Point> points;
        void* h = nullptr;
        const std::wstring id = project.toStdWString();
        if (gORQ_Object_Open(id.c_str(), orq_OpenRead, &h) != orq_Success) {
            ADD_FAILURE() << "cannot open " << project.toStdString();
            return points;
        }
        unsigned count = 0;
        if (gORQ_Project_GetCoordinateCount(h, &count, orq_PointType_All) == orq_Success && count > 0) {
            std::vector<sORQ_Point> all(count);
            if (gORQ_Project_GetCoordinates(h, all.data(), count, orq_PointType_All) == orq_Success)
                for (const sORQ_Point& p : all)
                    points[p.iNum] = p;
        }
        gORQ_Object_Close(h);
        return points;
    }

    static int OverallVerdict(const QString& project)
    {
        void* h = nullptr;
        const std::wstring id = project.toStdWString();
        if (gORQ_Object_Open(id.c_str(), orq_OpenRead, &h) != orq_Success)
            return -1;
        sORQ_MagicNumbers magic;
        std::memset(&magic, 0, sizeof magic);
        const int r = gORQ_Project_GetMagicNumbers(h, &magic);
        gORQ_Object_Close(h);
        return r == orq_Success ? magic.iOverallResults : -1;
    }

    static cORQ_WgMeaPoints* PointsPage(cORQ_DlgMeaMain& dlg)
    {
        for (int i = 0; i < dlg.Tabs()->count(); ++i)
            if (auto* page = qobject_cast<cORQ_WgMeaPoints*>(dlg.Tabs()->widget(i)))
                return page;
        return nullptr;
    }

    // The points table shows exactly the project's points, each with its
    // active state; the dialog's verdict is the project's.
    static void ExpectHonest(cORQ_DlgMeaMain& dlg, const char* step)
    {
        SCOPED_TRACE(step);
        const std::map<int, sORQ_Point> points = Points(dlg.MeasurementId());
        cORQ_WgMeaPoints* page = PointsPage(dlg);
        ASSERT_NE(page, nullptr);
        qMod_TableMeasured3dPoints* table = page->TableModel();
        ASSERT_EQ(table->rowCount(), int(points.size()));
        for (int row = 0; row < table->rowCount(); ++row) {
            const int number = table->GetPointNumber(row);
            auto it = points.find(number);
            ASSERT_NE(it, points.end()) << number;
            const bool active = table->data(table->index(row, 9), Qt::CheckStateRole).toInt() == Qt::Checked;
            EXPECT_EQ(active, (it->second.iState & 1) != 0) << number;
        }
        EXPECT_EQ(dlg.QualityResult(), OverallVerdict(dlg.MeasurementId()));
        EXPECT_TRUE(page->isEnabled());
    }

    static std::set<int> Numbers(const std::map<int, sORQ_Point>& points)
    {
        std::set<int> numbers;
        for (const auto& p : points)
            numbers.insert(p.first);
        return numbers;
    }

    static void ClickSwitch(cORQ_WgSwitchButton* s) { s->SetChecked(!s->GetChecked()); }

    // Presses Redo Calculation and waits for the run it starts to end.
    static bool Redo(cORQ_DlgMeaMain& dlg, cMeaLifeUser& user)
    {
        auto* redo = dlg.findChild<cORQ_PushButton*>("RedoCalculation");
        if (!redo || !redo->isEnabled()) {
            ADD_FAILURE() << "no enabled Redo Calculation button";
            return false;
        }
        bool started = false;
        auto* handler = cORQ_Instance::Get()->GetEventHandler();
        auto link = QObject::connect(handler, &cORQ_EventHandler::receivedEventMeasurementStateData, &dlg,
                                     [&](cORQ_EventMeasurementState* e) { started |= e && e->iState == 1; });
        redo->click();
        const bool done = MeaLifeWaitUntil([&] { return user.AllAnswered() && started && dlg.MeasurementState() == 4; });
        QObject::disconnect(link);
        return done;
    }

    // Makes the scene's reference set one of fixed reference points (mode 1).
    void UseFixedReferencePoints()
    {
        sORQ_ComponentListItem items[4];
        std::memset(items, 0, sizeof(items));
        ASSERT_EQ(gORQ_Components_GetItemList(orq_Cmp_Reference, items, 4), orq_Success);
        auto di = qORQ_BaseDI::Create(m_instance->GetConduit(), QString::fromWCharArray(items[0].sID));
        ASSERT_TRUE(di);
        cORQ_DILockScope lock(di.get(), true);
        ASSERT_TRUE(lock.IsLocked());
        ASSERT_EQ(di->SelectPage("Reference_Default"), 0);
        ASSERT_EQ(di->BeginEdit(), 0);
        ASSERT_EQ(di->MoveTo(0), 0);
        ASSERT_EQ(di->SetData(5, sORQ_DataValue::Int(1)), 0);
        ASSERT_EQ(di->Post(), 0);
    }

    static std::vector<int> Assigned(cORQ_WgFixedReferencePoints* page)
    {
        page->TableModel()->ReloadPoints();
        std::vector<int> assigned;
        for (const sORQ_FixedRefPnt& p : page->TableModel()->GetPoints())
            assigned.push_back(p.iAssigned);
        return assigned;
    }

    cORQ_Instance* m_instance = nullptr;
    QString m_scene;
    QStringList m_images;
    QString m_template;
};

TEST_F(MeaLifeTest, RunsRedosAndAStopKeepNumbersFlagsAndResultsHonest)
{
    cMeaLifeUser user;
    cORQ_DlgMeaMain dlg(nullptr, Qt::WindowFlags(), orq_UserInterfaceMode_Advanced, 0);
    dlg.PresetProjectName("Life", 0);
    dlg.PresetTemplate(m_template, false);
    dlg.resize(1000, 760);
    dlg.show();

    // First run: the memory-card camera's images are asked for.
    user.Will("cORQ_DlgAddImages", AddImages(m_images.mid(0, 4)));
    dlg.OnClickStart();
    ASSERT_TRUE(MeaLifeWaitUntil([&] { return user.AllAnswered() && dlg.MeasurementState() == 4; }));
    const QString project = dlg.MeasurementId();
    ASSERT_FALSE(project.isEmpty());
    EXPECT_FALSE(dlg.LastRunFailed());
    EXPECT_EQ(LastCommand(project), (sMeaLifeCommand{false, true, false, true, false, false, true, true, true, true}));
    ASSERT_NO_FATAL_FAILURE(ExpectHonest(dlg, "first run"));
    const std::map<int, sORQ_Point> first = Points(project);
    ASSERT_GE(first.size(), 10u);

    // "Add more images" with every other row at its default: the new images
    // are measured and oriented, the assignment keeps the earlier one.
    user.Will("cORQ_DlgMeaRedoCalc", [](QWidget* w) {
        auto* redo = static_cast<cORQ_DlgMeaRedoCalc*>(w);
        ClickSwitch(redo->AddImagesSwitch());
        redo->accept();
    });
    user.Will("cORQ_DlgAddImages", AddImages(m_images.mid(4)));
    ASSERT_TRUE(Redo(dlg, user));
    EXPECT_FALSE(dlg.LastRunFailed());
    EXPECT_EQ(LastCommand(project), (sMeaLifeCommand{false, true, false, true, false, true, true, true, true, false}));
    ASSERT_NO_FATAL_FAILURE(ExpectHonest(dlg, "images added"));
    const std::map<int, sORQ_Point> added = Points(project);
    for (int number : Numbers(first))
        EXPECT_EQ(added.count(number), 1u) << "point " << number << " of the first run is gone";
    EXPECT_EQ(user.unexpected, QStringList());

    // The advanced rows: orientation of every image and the assignment
    // again (keeping the numbers), no image measured, no adapter search.
    user.Will("cORQ_DlgMeaRedoCalc", [](QWidget* w) {
        auto* redo = static_cast<cORQ_DlgMeaRedoCalc*>(w);
        if (!redo->AdvancedSwitch()->GetChecked())
            ClickSwitch(redo->AdvancedSwitch());
        if (redo->MeasurementSwitch()->GetChecked())
            ClickSwitch(redo->MeasurementSwitch());
        if (!redo->OrientationSwitch()->GetChecked())
            ClickSwitch(redo->OrientationSwitch());
        redo->OrientNewOnly()->setChecked(false);
        redo->KeepAssignment()->setChecked(true);
        if (!redo->AssignmentSwitch()->GetChecked())
            ClickSwitch(redo->AssignmentSwitch());
        if (redo->AdapterSwitch()->GetChecked())
            ClickSwitch(redo->AdapterSwitch());
        redo->accept();
    });
    ASSERT_TRUE(Redo(dlg, user));
    EXPECT_FALSE(dlg.LastRunFailed());
    EXPECT_EQ(LastCommand(project), (sMeaLifeCommand{false, false, true, true, true, true, true, true, false, false}));
    ASSERT_NO_FATAL_FAILURE(ExpectHonest(dlg, "advanced redo"));
    const std::map<int, sORQ_Point> advanced = Points(project);
    EXPECT_EQ(Numbers(advanced), Numbers(added));
    EXPECT_EQ(user.unexpected, QStringList());

    // A point switched off in the table stays off through a bundle-only redo.
    cORQ_WgMeaPoints* page = PointsPage(dlg);
    ASSERT_NE(page, nullptr);
    qMod_TableMeasured3dPoints* table = page->TableModel();
    int offRow = -1;
    for (int row = 0; row < table->rowCount() && offRow < 0; ++row)
        if (table->GetPointNumber(row) < 100)
            offRow = row;
    ASSERT_GE(offRow, 0);
    const int offNumber = table->GetPointNumber(offRow);
    ASSERT_TRUE(table->setData(table->index(offRow, 9), Qt::Unchecked, Qt::CheckStateRole));
    user.Will("cORQ_DlgMeaRedoCalc", [](QWidget* w) {
        auto* redo = static_cast<cORQ_DlgMeaRedoCalc*>(w);
        if (redo->AdvancedSwitch()->GetChecked())
            ClickSwitch(redo->AdvancedSwitch());
        redo->accept();
    });
    ASSERT_TRUE(Redo(dlg, user));
    EXPECT_EQ(LastCommand(project), (sMeaLifeCommand{false, false, true, false, true, true, false, true, true, false}));
    ASSERT_NO_FATAL_FAILURE(ExpectHonest(dlg, "bundle only"));
    const std::map<int, sORQ_Point> bundled = Points(project);
    ASSERT_EQ(bundled.count(offNumber), 1u);
    EXPECT_EQ(bundled.at(offNumber).iState & 1, 0) << "point " << offNumber << " was switched on again";
    EXPECT_EQ(Numbers(bundled), Numbers(advanced));

    // "Add more images", then the add-images dialog cancelled: that run is
    // skipped, nothing of the project changes, the dialog stays usable.
    user.Will("cORQ_DlgMeaRedoCalc", [](QWidget* w) {
        auto* redo = static_cast<cORQ_DlgMeaRedoCalc*>(w);
        ClickSwitch(redo->AddImagesSwitch());
        redo->accept();
    });
    user.Will("cORQ_DlgAddImages", [](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
    dlg.findChild<cORQ_PushButton*>("RedoCalculation")->click();
    ASSERT_TRUE(MeaLifeWaitUntil([&] { return user.AllAnswered(); }));
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.MeasurementState(), 4);
    EXPECT_TRUE(dlg.findChild<cORQ_PushButton*>("OK")->isEnabled());
    EXPECT_TRUE(dlg.findChild<cORQ_PushButton*>("RedoCalculation")->isEnabled());
    ASSERT_NO_FATAL_FAILURE(ExpectHonest(dlg, "add-images cancelled"));

    // A full redo stopped midway, then the dialog cancelled: the project
    // keeps what the last finished run measured.
    const std::map<int, sORQ_Point> before = Points(project);
    user.Will("cORQ_DlgMeaRedoCalc", [](QWidget* w) {
        auto* redo = static_cast<cORQ_DlgMeaRedoCalc*>(w);
        if (!redo->AdvancedSwitch()->GetChecked())
            ClickSwitch(redo->AdvancedSwitch());
        for (cORQ_WgSwitchButton* s : {redo->MeasurementSwitch(), redo->OrientationSwitch(),
                                       redo->AssignmentSwitch()})
            if (!s->GetChecked())
                ClickSwitch(s);
        redo->MeasureNewOnly()->setChecked(false);
        redo->OrientNewOnly()->setChecked(false);
        redo->accept();
    });
    // The user presses Stop calculation as soon as the first image is
    // measured again (Escape does not close the dialog), then Cancel.
    bool stopped = false, adjusted = false;
    cORQ_PushButton* stop = dlg.findChild<cORQ_PushButton*>("StopCalculation");
    ASSERT_NE(stop, nullptr);
    QObject::connect(m_instance->GetEventHandler(), &cORQ_EventHandler::receivedEvenImageMeasuredData, &dlg,
                     [&](cORQ_EventImageMeasured*) {
                         if (stopped)
                             return;
                         stopped = true;
                         EXPECT_TRUE(stop->isEnabled());
                         QMetaObject::invokeMethod(stop, "click", Qt::QueuedConnection);
                     });
    QObject::connect(m_instance->GetEventHandler(), &cORQ_EventHandler::receivedEventMeasurementStateData, &dlg,
                     [&](cORQ_EventMeasurementState* e) { adjusted |= stopped && e && e->iState == 2; });
    dlg.findChild<cORQ_PushButton*>("RedoCalculation")->click();
    ASSERT_TRUE(MeaLifeWaitUntil([&] { return stopped && dlg.MeasurementState() == 4; }));
    EXPECT_FALSE(adjusted) << "the stop came too late to test anything";
    // Stopped while it measured the images again, the run gave the project
    // back as it was, and says so.
    EXPECT_TRUE(dlg.LastRunFailed());
    EXPECT_TRUE(dlg.isVisible());
    ASSERT_NO_FATAL_FAILURE(ExpectHonest(dlg, "stopped"));
    EXPECT_EQ(PointsPage(dlg)->TableModel()->rowCount(), int(before.size()));
    cORQ_PushButton* cancel = dlg.findChild<cORQ_PushButton*>("Cancel");
    ASSERT_TRUE(cancel->isEnabled());
    cancel->click();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), int(QDialog::Rejected));
    EXPECT_EQ(user.unexpected, QStringList());

    const std::map<int, sORQ_Point> after = Points(project);
    ASSERT_EQ(Numbers(after), Numbers(before));
    for (const auto& p : before) {
        const sORQ_Point& q = after.at(p.first);
        EXPECT_DOUBLE_EQ(q.dX, p.second.dX) << p.first;
        EXPECT_DOUBLE_EQ(q.dY, p.second.dY) << p.first;
        EXPECT_DOUBLE_EQ(q.dZ, p.second.dZ) << p.first;
        EXPECT_EQ(q.iState & 1, p.second.iState & 1) << p.first;
    }

    // Opened again from the host's identifier: its results as they were.
    cORQ_DlgMeaMain reopened(nullptr, Qt::WindowFlags(), orq_UserInterfaceMode_Advanced,
                             orq_MeasureFlag_SkipToResult | orq_MeasureFlag_NoAdditionalImages);
    const std::wstring id = project.toStdWString();
    reopened.PresetMeasurement(id.c_str());
    reopened.resize(1000, 760);
    reopened.show();
    ASSERT_TRUE(MeaLifeWaitUntil([&] { return reopened.MeasurementState() == 4; }));
    ASSERT_NO_FATAL_FAILURE(ExpectHonest(reopened, "opened again"));
    EXPECT_EQ(PointsPage(reopened)->TableModel()->rowCount(), int(before.size()));
    reopened.accept();
    EXPECT_EQ(user.unexpected, QStringList());
    EXPECT_EQ(user.boxes, QStringList());
}

// What the start page cannot do it says, naming what and why, and the page
// stays: a template deleted (in the gallery tab) after it was chosen gets no
// question about overwriting a project that does not exist; a measurement to
// open that is not there is named too, in the log alone when Silent.
TEST_F(MeaLifeTest, AStartThatCannotCreateOrOpenTheProjectSaysWhatAndWhy)
{
    {
        cMeaLifeUser user;
        cORQ_DlgMeaMain dlg(nullptr, Qt::WindowFlags(), orq_UserInterfaceMode_Advanced, 0);
        dlg.PresetProjectName("Orphan", 0);
        dlg.PresetTemplate(m_template, false);
        dlg.show();
        ASSERT_EQ(gORQ_Components_Delete(orq_Cmp_Template, m_template.toStdWString().c_str()), orq_Success);
        dlg.OnClickStart();
        ASSERT_TRUE(MeaLifeWaitUntil([&] { return !user.boxes.isEmpty(); }, 30000));
        ASSERT_EQ(user.boxes.size(), 1);
        EXPECT_TRUE(user.boxes[0].contains("\"Orphan\"") && user.boxes[0].contains(m_template) &&
                    user.boxes[0].contains("no such template"))
            << user.boxes[0].toStdString();
        EXPECT_EQ(dlg.Bars()->currentIndex(), 0);
        EXPECT_TRUE(dlg.MeasurementId().isEmpty());
        EXPECT_FALSE(QDir(privateFolder() + "/projects/Orphan").exists());
    }
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "with boxes");
        OrqTesting::LogCapture log;
        cMeaLifeUser user;
        cORQ_DlgMeaMain dlg(nullptr, Qt::WindowFlags(), orq_UserInterfaceMode_Advanced,
                            orq_MeasureFlag_NoAdditionalImages | (silent ? orq_MeasureFlag_Silent : 0));
        dlg.PresetMeasurement(L"/projects/Nowhere/project.obj");
        dlg.show();
        ASSERT_TRUE(MeaLifeWaitUntil([&] { return log.Text().contains("Nowhere"); }, 30000));
        if (!silent)
            ASSERT_TRUE(MeaLifeWaitUntil([&] { return !user.boxes.isEmpty(); }, 30000));
        QCoreApplication::processEvents();
        const QStringList expected =
            silent ? QStringList() : QStringList{"The measurement \"/projects/Nowhere/project.obj\" could not be opened:\nno such project"};
        EXPECT_EQ(user.boxes, expected);
        EXPECT_TRUE(log.Text().contains("/projects/Nowhere/project.obj\" could not be opened:\nno such project"))
            << log.Text().toStdString();
        EXPECT_EQ(dlg.Bars()->currentIndex(), 0);
        EXPECT_EQ(user.unexpected, QStringList());
    }
}

// The medium mode's Add Images measures the new images into the project;
// the earlier points stay.
TEST_F(MeaLifeTest, MediumModeAddImagesKeepsTheEarlierPoints)
{
    cMeaLifeUser user;
    cORQ_DlgMeaMain dlg(nullptr, Qt::WindowFlags(), orq_UserInterfaceMode_Medium, 0);
    dlg.PresetProjectName("Medium", 0);
    dlg.PresetTemplate(m_template, false);
    dlg.resize(1000, 760);
    dlg.show();
    user.Will("cORQ_DlgAddImages", AddImages(m_images.mid(0, 4)));
    dlg.OnClickStart();
    ASSERT_TRUE(MeaLifeWaitUntil([&] { return user.AllAnswered() && dlg.MeasurementState() == 4; }));
    const QString project = dlg.MeasurementId();
    const std::map<int, sORQ_Point> first = Points(project);
    ASSERT_GE(first.size(), 10u);

    user.Will("cORQ_DlgAddImages", AddImages(m_images.mid(4)));
    bool started = false;
    QObject::connect(m_instance->GetEventHandler(), &cORQ_EventHandler::receivedEventMeasurementStateData, &dlg,
                     [&](cORQ_EventMeasurementState* e) { started |= e && e->iState == 1; });
    auto* add = dlg.findChild<cORQ_PushButton*>("AddImages");
    ASSERT_NE(add, nullptr);
    ASSERT_TRUE(add->isEnabled());
    add->click();
    ASSERT_TRUE(MeaLifeWaitUntil([&] { return user.AllAnswered() && started && dlg.MeasurementState() == 4; }));
    EXPECT_FALSE(dlg.LastRunFailed());
    const sMeaLifeCommand command = LastCommand(project);
    EXPECT_TRUE(command.measure && !command.remeasure && command.orient && command.assign) << command;
    const std::map<int, sORQ_Point> added = Points(project);
    for (const auto& p : first)
        EXPECT_EQ(added.count(p.first), 1u) << "point " << p.first << " of the first run is gone";
    EXPECT_EQ(dlg.QualityResult(), OverallVerdict(project));
    EXPECT_EQ(user.unexpected, QStringList());
    EXPECT_EQ(user.boxes, QStringList());
}

// Fixed reference points paired by number and one by hand, then applied:
// the run the page starts adjusts with the assignment kept, and neither it
// nor a later redo with the point assignment undoes the pairing.
TEST_F(MeaLifeTest, AManualPairingOfAFixedReferencePointSurvivesTheRunsAfterIt)
{
    ASSERT_NO_FATAL_FAILURE(UseFixedReferencePoints());
    cMeaLifeUser user;
    cORQ_DlgMeaMain dlg(nullptr, Qt::WindowFlags(), orq_UserInterfaceMode_Advanced, orq_MeasureFlag_NoAdditionalImages);
    dlg.PresetProjectName("Fixed", 0);
    dlg.PresetTemplate(m_template, false);
    std::map<int, QStringList> images{{0, m_images}};
    dlg.PresetImages(images);
    dlg.resize(1000, 760);
    dlg.show();
    dlg.OnClickStart();
    ASSERT_TRUE(MeaLifeWaitUntil([&] { return dlg.MeasurementState() == 4; }));
    const QString project = dlg.MeasurementId();
    cORQ_WgFixedReferencePoints* page = nullptr;
    for (int i = 0; i < dlg.Tabs()->count() && !page; ++i)
        page = qobject_cast<cORQ_WgFixedReferencePoints*>(dlg.Tabs()->widget(i));
    ASSERT_NE(page, nullptr) << "no fixed reference page";
    ASSERT_EQ(page->TableModel()->ImportFile(m_scene + "/reference.obc", 0), 0);
    page->OnClickAssignPointNumbers();
    ASSERT_GE(page->TableModel()->GetAssignedPointCount(), 4);

    // The first row paired by hand with another measured reference point.
    const QList<sORQ_FixedRefPnt> byNumber = page->TableModel()->GetPoints();
    int otherIndex = -1;
    for (int i = 0; otherIndex < 0 && dlg.Model()->GetMeasuredPointNumber(i) != ORQ_UNDEFINED_INT; ++i) {
        const int number = dlg.Model()->GetMeasuredPointNumber(i);
        if (number < 100 && number != byNumber[0].iNumber && number != byNumber[0].iAssigned)
            otherIndex = i;
    }
    ASSERT_GE(otherIndex, 0);
    const int manual = dlg.Model()->GetMeasuredPointNumber(otherIndex);
    page->OnTableSelectRow(page->TableModel()->index(0, 0), QModelIndex());
    page->OnSigFixedPointsMeaSelected({otherIndex});
    const std::vector<int> paired = Assigned(page);
    ASSERT_EQ(paired[0], manual);

    bool started = false;
    QObject::connect(m_instance->GetEventHandler(), &cORQ_EventHandler::receivedEventMeasurementStateData, &dlg,
                     [&](cORQ_EventMeasurementState* e) { started |= e && e->iState == 1; });
    page->OnClickApplySettings();
    ASSERT_TRUE(MeaLifeWaitUntil([&] { return started && dlg.MeasurementState() == 4; }));
    EXPECT_EQ(LastCommand(project), (sMeaLifeCommand{false, false, false, false, false, true, false, true, true, false}));
    EXPECT_EQ(Assigned(page), paired);
    ASSERT_NO_FATAL_FAILURE(ExpectHonest(dlg, "applied"));

    user.Will("cORQ_DlgMeaRedoCalc", [](QWidget* w) {
        auto* redo = static_cast<cORQ_DlgMeaRedoCalc*>(w);
        if (!redo->AdvancedSwitch()->GetChecked())
            ClickSwitch(redo->AdvancedSwitch());
        if (!redo->AssignmentSwitch()->GetChecked())
            ClickSwitch(redo->AssignmentSwitch());
        if (!redo->OrientationSwitch()->GetChecked())
            ClickSwitch(redo->OrientationSwitch());
        redo->KeepAssignment()->setChecked(true);
        redo->accept();
    });
    ASSERT_TRUE(Redo(dlg, user));
    EXPECT_TRUE(LastCommand(project).assign);
    EXPECT_EQ(Assigned(page), paired);
    ASSERT_NO_FATAL_FAILURE(ExpectHonest(dlg, "redone"));
    EXPECT_EQ(user.unexpected, QStringList());
    EXPECT_EQ(user.boxes, QStringList());
}

// A template the host asks for that the catalogue does not hold: the start
// page names it and stays, instead of measuring by itself with the first
// template of the catalogue in its place; with Silent the log names it.
TEST_F(MeaLifeTest, AHostsTemplateNotInTheCatalogueIsNamedAndNothingStartsWithAnother)
{
    const QString missing = m_template + ".gone";
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "with boxes");
        OrqTesting::LogCapture log;
        cMeaLifeUser user;
        cORQ_DlgMeaMain dlg(nullptr, Qt::WindowFlags(), orq_UserInterfaceMode_Advanced,
                            orq_MeasureFlag_SkipProjectDialog | orq_MeasureFlag_NoAdditionalImages |
                                (silent ? orq_MeasureFlag_Silent : 0));
        dlg.PresetProjectName(silent ? "Quiet" : "Typo", 1);
        dlg.PresetTemplate(missing, true);
        std::map<int, QStringList> images{{0, m_images}};
        dlg.PresetImages(images);
        dlg.show();
        ASSERT_TRUE(MeaLifeWaitUntil([&] { return log.Text().contains(missing); }, 30000));
        if (!silent)
            ASSERT_TRUE(MeaLifeWaitUntil([&] { return !user.boxes.isEmpty(); }, 30000));
        QCoreApplication::processEvents();
        const QString told = "The template \"" + missing +
                             "\" is not in the template catalogue: choose a template on the Project page.";
        EXPECT_EQ(user.boxes, silent ? QStringList() : QStringList{told});
        EXPECT_TRUE(log.Text().contains(told)) << log.Text().toStdString();
        EXPECT_EQ(dlg.Bars()->currentIndex(), 0);
        EXPECT_TRUE(dlg.MeasurementId().isEmpty());
        EXPECT_FALSE(QDir(privateFolder() + "/projects/Typo").exists());
        EXPECT_FALSE(QDir(privateFolder() + "/projects/Quiet").exists());
        EXPECT_EQ(user.unexpected, QStringList());
    }
}

// Images picked in the add-images dialog of a redo that the kernel does not
// take are each named with the reason, the others measured: a file that is
// no image, and a photograph of another resolution than the camera's.
TEST_F(MeaLifeTest, ImagesARedoCannotAddAreNamedWithTheirReasons)
{
    sMeaLifeParts parts;
    cORQ_DlgMeaMain::SetParts(&parts);
    cMeaLifeUser user;
    cORQ_DlgMeaMain dlg(nullptr, Qt::WindowFlags(), orq_UserInterfaceMode_Advanced, 0);
    dlg.PresetProjectName("Picked", 0);
    dlg.PresetTemplate(m_template, false);
    dlg.resize(1000, 760);
    dlg.show();
    // "Add from folder", queued: the pick runs a loop of its own, in which
    // this answer's timer would not come again.
    auto addFromFolder = [](QWidget* w) {
        QMetaObject::invokeMethod(static_cast<cORQ_DlgAddImages*>(w)->AddFromFolderButton(), "click",
                                  Qt::QueuedConnection);
    };
    parts.picked = m_images.mid(0, 5);
    user.Will("cORQ_DlgAddImages", addFromFolder);
    dlg.OnClickStart();
    ASSERT_TRUE(MeaLifeWaitUntil([&] { return user.AllAnswered() && dlg.MeasurementState() == 4; }));
    const QString project = dlg.MeasurementId();
    const std::size_t before = Points(project).size();
    ASSERT_GE(before, 10u);

    const QString junk = m_scene + "/junk.pgm", small = m_scene + "/small.pgm";
    {
        QFile file(junk);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("no image at all");
    }
    QImage smallImage(32, 24, QImage::Format_Grayscale8);
    smallImage.fill(0);
    ASSERT_TRUE(smallImage.save(small));
    parts.picked = QStringList{m_images.last(), junk, small};
    user.Will("cORQ_DlgMeaRedoCalc", [](QWidget* w) {
        auto* redo = static_cast<cORQ_DlgMeaRedoCalc*>(w);
        ClickSwitch(redo->AddImagesSwitch());
        redo->accept();
    });
    user.Will("cORQ_DlgAddImages", addFromFolder);
    ASSERT_TRUE(Redo(dlg, user));
    EXPECT_EQ(user.unexpected, QStringList());
    const QString told = user.boxes.join("\n----\n");
    EXPECT_TRUE(told.contains(junk + ": ")) << told.toStdString();
    EXPECT_TRUE(told.contains(small) && told.contains("32") && told.contains("24")) << told.toStdString();
    EXPECT_FALSE(told.contains(QFileInfo(m_images.last()).fileName())) << told.toStdString();
    EXPECT_EQ(dlg.Model()->GetImageFileNames(0).size(), m_images.size());
    EXPECT_GE(Points(project).size(), before);
    ASSERT_NO_FATAL_FAILURE(ExpectHonest(dlg, "picked"));
}

} // namespace
