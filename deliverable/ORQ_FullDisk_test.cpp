// The library's writers on a disk that takes no more bytes, as a host meets
// it with the library loaded at run time: the project file after an edit, a
// new measurement, a project imported, the catalogue, the settings and the
// exports; and the start on a kernel database that does not read. Each call runs in a child
// process of this program whose files may not grow (RLIMIT_FSIZE of 0, the
// writes failing with EFBIG as on a full disk), its log going to its
// standard error, which no file limit stops. Every call answers a failure,
// leaves the earlier file's bytes as they were and no temporary file in its
// folder, and its log names the file and why.
#include "ORQ_API.h"
#include "ORQ_ChildProcess_test.h"
#include "ORQ_ShippedScene_test.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct sFullDiskApi : OrqShippedScene::sRunApi {
    decltype(&gORQ_Project_ExportXPK) exportXpk = nullptr;
    decltype(&gORQ_Project_Export3dPoints) export3d = nullptr;
    decltype(&gORQ_Project_Export2dPoints) export2d = nullptr;
    decltype(&gORQ_Project_ExportEor) exportEor = nullptr;
    decltype(&gORQ_Project_ExportIor) exportIor = nullptr;
    decltype(&gORQ_Project_DeletePoint) deletePoints = nullptr;
    decltype(&gORQ_Camera_Obj_ExportIOR) exportCamera = nullptr;
    decltype(&gORQ_Camera_Obj_GetData) cameraData = nullptr;
    decltype(&gORQ_Camera_Obj_UpdateData) updateCamera = nullptr;
    decltype(&gORQ_Project_ImportXPK) importXpk = nullptr;
    decltype(&gORQ_Components_Import) importComponent = nullptr;
    decltype(&gORQ_Components_Delete) deleteComponent = nullptr;

    std::string Load(void* library)
    {
        OrqShippedScene::cEntryFinder find(library);
        LoadRun(find);
        find(exportXpk, "gORQ_Project_ExportXPK");
        find(export3d, "gORQ_Project_Export3dPoints");
        find(export2d, "gORQ_Project_Export2dPoints");
        find(exportEor, "gORQ_Project_ExportEor");
        find(exportIor, "gORQ_Project_ExportIor");
        find(deletePoints, "gORQ_Project_DeletePoint");
        find(exportCamera, "gORQ_Camera_Obj_ExportIOR");
        find(cameraData, "gORQ_Camera_Obj_GetData");
        find(updateCamera, "gORQ_Camera_Obj_UpdateData");
        find(importXpk, "gORQ_Project_ImportXPK");
        find(importComponent, "gORQ_Components_Import");
        find(deleteComponent, "gORQ_Components_Delete");
        return find.Missing();
    }
};

// A small catalogue camera of the given name (4000 x 3000 px, 16 x 12 mm,
// 24 mm principal distance).
sORQ_Camera FullDiskCamera(const wchar_t* name)
{
    sORQ_Camera camera;
    std::memset(&camera, 0, sizeof camera);
    OrqTesting::SetText(camera.sName, ORQ_NAME_LENGTH, name);
    camera.iResolutionX = 4000;
    camera.iResolutionY = 3000;
    camera.dSensorWidth = 16;
    camera.dSensorHeight = 12;
    camera.dCK = 24;
    return camera;
}

// What a child is handed: the host's folder (shared with the parent), the
// measurement's project file, the catalogue camera and where to export.
struct sFullDiskChildArgs {
    QString home, project, camera, out, templateId;
};

QByteArray FullDiskBytes(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every name in the folder, hidden ones too: a temporary left behind shows.
QStringList FullDiskListing(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// While it lives no file of this process may grow: every write fails as on
// a full disk (EFBIG, the signal ignored).
class cFullDiskLimit {
public:
    cFullDiskLimit()
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_limit);
        m_was = m_limit.rlim_cur;
        m_limit.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &m_limit);
    }
    ~cFullDiskLimit()
    {
        m_limit.rlim_cur = m_was;
        setrlimit(RLIMIT_FSIZE, &m_limit);
    }

private:
    struct rlimit m_limit;
    rlim_t m_was = 0;
};

// The earlier file as it stands before the limit (the start may have
// written the settings), for the parent to compare.
void FullDiskPrintBefore(const QString& file)
{
    std::printf("before %s\n",
                QCryptographicHash::hash(FullDiskBytes(file), QCryptographicHash::Sha1).toHex().constData());
}

// The row's call, made in the child with files that may not grow; its answer.
int FullDiskCall(const sFullDiskApi& api, const std::string& row, const sFullDiskChildArgs& a)
{
    const std::wstring out = a.out.toStdWString();
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    if (row == "import-xpk" &&
        api.setProjectDirectory(QDir(a.home).filePath("imports").toStdWString().c_str()) != orq_Success)
        return -105;
    if (row == "measure") {
        const QDir scene(QDir(a.home).filePath("scene"));
        if (api.useTemplate(a.templateId.toStdWString().c_str(), true) != orq_Success ||
            api.setName(L"Measured on a full disk", 1) != orq_Success)
            return -106;
        for (const QString& image : scene.entryList({"view_*.pgm"}, QDir::Files, QDir::Name))
            if (api.addImage(0, scene.filePath(image).toStdWString().c_str()) != orq_Success)
                return -107;
    }
    const bool onTheProject = row == "xpk" || row == "points3d" || row == "points2d" || row == "eor" ||
                              row == "ior" || row == "delete-point";
    if (onTheProject && api.load(a.project.toStdWString().c_str(), id, ORQ_NAME_LENGTH) != orq_Success)
        return -100;
    void* handle = nullptr;
    unsigned point = 0;
    sORQ_Camera camera;
    std::memset(&camera, 0, sizeof camera);
    if (row == "camera-ior" || row == "catalogue-update") {
        const int mode = row == "camera-ior" ? orq_OpenRead : orq_OpenReadWrite;
        if (api.open(a.camera.toStdWString().c_str(), mode, &handle) != orq_Success ||
            api.cameraData(handle, &camera) != orq_Success)
            return -101;
    }
    if (row == "delete-point") {
        unsigned count = 0;
        if (api.open(id, orq_OpenReadWrite, &handle) != orq_Success ||
            api.pointCount(handle, &count, orq_PointType_All) != orq_Success || count == 0)
            return -102;
        std::vector<sORQ_Point> points(count);
        if (api.points(handle, points.data(), count, orq_PointType_All) != orq_Success)
            return -103;
        point = unsigned(points[0].iNum);
    }

    FullDiskPrintBefore(a.out);
    int answer = -104;
    {
        const cFullDiskLimit full;
        if (row == "xpk")
            answer = api.exportXpk(id, out.c_str());
        else if (row == "points3d")
            answer = api.export3d(id, out.c_str(), 0, 0);
        else if (row == "points2d")
            answer = api.export2d(id, out.c_str(), 0);
        else if (row == "eor")
            answer = api.exportEor(id, out.c_str());
        else if (row == "ior")
            answer = api.exportIor(id, out.c_str());
        else if (row == "camera-ior")
            answer = api.exportCamera(handle, out.c_str());
        else if (row == "delete-point")
            answer = api.deletePoints(handle, &point, 1);
        else if (row == "catalogue-update") {
            camera.dCK += 0.5;
            answer = api.updateCamera(handle, &camera);
        } else if (row == "catalogue-create") {
            camera = FullDiskCamera(L"Written nowhere");
            wchar_t newId[ORQ_NAME_LENGTH] = {0};
            answer = api.components.createCamera(&camera, newId, ORQ_NAME_LENGTH);
        } else if (row == "measure") {
            wchar_t measured[ORQ_NAME_LENGTH] = {0};
            answer = api.start(measured, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent);
            if (answer == orq_Success)
                answer = api.wait(measured, 240000);
        } else if (row == "catalogue-delete") {
            answer = api.deleteComponent(orq_Cmp_Camera, a.camera.toStdWString().c_str());
        } else if (row == "catalogue-import") {
            wchar_t newId[ORQ_NAME_LENGTH] = {0};
            const std::wstring file = QDir(a.home).filePath("out/catalogue.ior").toStdWString();
            answer = api.importComponent(orq_Cmp_Camera, L"", file.c_str(), orq_FormatIOR, newId, ORQ_NAME_LENGTH);
        } else if (row == "import-xpk") {
            answer = api.importXpk(out.c_str());
        } else if (row == "settings") {
            answer = api.setProjectDirectory(QDir(a.home).filePath("documents").toStdWString().c_str());
        }
    }
    if (handle)
        api.closeHandle(handle);
    return answer;
}

// The child's side: the host of the parent's folder, its log on standard
// error, the row's call and its answer on standard output.
TEST(FullDiskChild, Call)
{
    const QByteArray row = qgetenv("ORQ_FULLDISK_ROW");
    if (row.isEmpty())
        GTEST_SKIP() << "run by FullDiskTest in a child process";
    sFullDiskChildArgs a;
    a.home = QString::fromLocal8Bit(qgetenv("ORQ_FULLDISK_HOME"));
    a.project = QString::fromLocal8Bit(qgetenv("ORQ_FULLDISK_PROJECT"));
    a.camera = QString::fromLocal8Bit(qgetenv("ORQ_FULLDISK_CAMERA"));
    a.templateId = QString::fromLocal8Bit(qgetenv("ORQ_FULLDISK_TEMPLATE"));
    a.out = QString::fromLocal8Bit(qgetenv("ORQ_FULLDISK_OUT"));
    const QDir home(a.home);
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath("data").toLocal8Bit());
    qputenv("ORQ_DOCUMENTS_DIR", home.filePath("documents").toLocal8Bit());
    qputenv("ZEPH_DATA_DIR", home.filePath("kernel").toLocal8Bit());
    static int argc = 1;
    static char name[] = "host";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, home.filePath("config"));
    void* library = dlopen(ORQ_SHIPPED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    sFullDiskApi api;
    const std::string missing = api.Load(library);
    ASSERT_TRUE(missing.empty()) << "the library has no " << missing;
    if (row == "damaged-database") {
        // The start on the database the parent damaged: no limit.
        std::printf("answer %d\n", api.init(1));
        std::fflush(stdout);
        while (api.isInitialized() == orq_Success)
            api.release();
        return;
    }
    if (row == "init") {
        // A first start: the kernel makes its database in a new folder.
        qputenv("ZEPH_DATA_DIR", home.filePath("new kernel").toLocal8Bit());
        FullDiskPrintBefore(a.out);
        int answer = -1;
        {
            const cFullDiskLimit full;
            answer = api.init(1);
        }
        std::printf("answer %d\n", answer);
        std::fflush(stdout);
        while (api.isInitialized() == orq_Success)
            api.release();
        return;
    }
    ASSERT_EQ(api.init(1), orq_Success);
    ASSERT_EQ(api.setProjectDirectory(home.filePath("projects").toStdWString().c_str()), orq_Success);
    const int answer = FullDiskCall(api, row.toStdString(), a);
    std::printf("answer %d\n", answer);
    std::fflush(stdout);
    while (api.isInitialized() == orq_Success)
        api.release();
}

// Runs the row's call in a child; its answer and its log (standard error).
int FullDiskRunChild(const std::string& row, const sFullDiskChildArgs& a, QByteArray* before, QString* log)
{
    QTemporaryDir appData;
    EXPECT_TRUE(appData.isValid());
    QFile config(appData.filePath("ORQ.logger"));
    EXPECT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("log4j.rootLogger=INFO, stderr\n"
                 "log4j.appender.stderr=org.apache.log4j.ConsoleAppender\n"
                 "log4j.appender.stderr.Target=System.err\n"
                 "log4j.appender.stderr.layout=org.apache.log4j.PatternLayout\n"
                 "log4j.appender.stderr.layout.ConversionPattern=%p %c - %m%n\n");
    config.close();
    QProcessEnvironment env = OrqChildProcess::Environment();
    env.insert("ORQ_APPDATA_DIR", appData.path());
    env.insert("ORQ_FULLDISK_ROW", QString::fromStdString(row));
    env.insert("ORQ_FULLDISK_HOME", a.home);
    env.insert("ORQ_FULLDISK_PROJECT", a.project);
    env.insert("ORQ_FULLDISK_CAMERA", a.camera);
    env.insert("ORQ_FULLDISK_TEMPLATE", a.templateId);
    env.insert("ORQ_FULLDISK_OUT", a.out);
    QProcess child;
    EXPECT_TRUE(OrqChildProcess::Run(&child, "FullDiskChild.Call", env, 300000)) << row;
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    *log = QString::fromLocal8Bit(child.readAllStandardError());
    EXPECT_EQ(child.exitCode(), 0) << row << "\n" << out.toStdString() << log->toStdString();
    const int was = out.indexOf("before ");
    *before = was < 0 ? QByteArray() : out.mid(was + 7).section('\n', 0, 0).toLatin1();
    const int at = out.indexOf("answer ");
    return at < 0 ? -1000 : out.mid(at + 7).section('\n', 0, 0).toInt();
}

class FullDiskTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        OrqShippedScene::StartLibrary(&s_dir, &s_api);
        if (!s_api)
            return;
        OrqShippedScene::sScene scene;
        OrqShippedScene::Generate(s_dir->filePath("scene"),
                                  {"--images", "5", "--reference", "8", "--coded", "8", "--uncoded", "12",
                                   "--scales", "1", "--seed", "11", "--pgm"},
                                  &scene);
        std::wstring templateId;
        OrqShippedScene::CreateComponents(s_api->components, scene, &templateId);
        if (templateId.empty() || s_api->useTemplate(templateId.c_str(), true) != orq_Success ||
            s_api->setName(L"Full disk", 1) != orq_Success)
            return;
        const QStringList images = QDir(s_dir->filePath("scene")).entryList({"view_*.pgm"}, QDir::Files, QDir::Name);
        for (const QString& image : images)
            if (s_api->addImage(0, s_dir->filePath("scene/" + image).toStdWString().c_str()) != orq_Success)
                return;
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        if (s_api->start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent) != orq_Success ||
            s_api->wait(id, 240000) != orq_Success)
            return;
        s_id = new std::wstring(id);
        s_templateId = new std::wstring(templateId);
    }
    static void TearDownTestSuite()
    {
        OrqShippedScene::StopLibrary(&s_dir, &s_api);
        delete s_id;
        s_id = nullptr;
        delete s_templateId;
        s_templateId = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_api && s_id) << "the measurement did not succeed"; }

    static QTemporaryDir* s_dir;
    static sFullDiskApi* s_api;
    static std::wstring* s_id;
    static std::wstring* s_templateId;
};

QTemporaryDir* FullDiskTest::s_dir = nullptr;
sFullDiskApi* FullDiskTest::s_api = nullptr;
std::wstring* FullDiskTest::s_id = nullptr;
std::wstring* FullDiskTest::s_templateId = nullptr;

// Every writer meets the full disk: the call answers a failure, the earlier
// file keeps its bytes, its folder gains no file, and the log names the file
// with the system's reason.
TEST_F(FullDiskTest, AFullDiskLosesNothingAndSaysSo)
{
    const QDir home(s_dir->path());
    ASSERT_TRUE(QDir().mkpath(home.filePath("out")));
    const std::wstring id = *s_id;
    const QString projectDir = home.filePath("projects/Full disk");
    const QString project = projectDir + "/Full disk.xpk";
    ASSERT_TRUE(QFileInfo(project).isFile()) << FullDiskListing(projectDir).join(' ').toStdString();
    // A camera of the catalogue, and every export written once on a disk
    // with room: the files a full disk must leave whole.
    sORQ_Camera camera = FullDiskCamera(L"Kept camera");
    wchar_t cameraId[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(s_api->components.createCamera(&camera, cameraId, ORQ_NAME_LENGTH), orq_Success);
    auto out = [&](const char* name) { return home.filePath(QString("out/") + name); };
    ASSERT_EQ(s_api->exportXpk(id.c_str(), out("project.xpk").toStdWString().c_str()), orq_Success);
    ASSERT_EQ(s_api->export3d(id.c_str(), out("points.obc").toStdWString().c_str(), 0, 0), orq_Success);
    ASSERT_EQ(s_api->export2d(id.c_str(), out("image0.zobs").toStdWString().c_str(), 0), orq_Success);
    ASSERT_EQ(s_api->exportEor(id.c_str(), out("poses.eor").toStdWString().c_str()), orq_Success);
    ASSERT_EQ(s_api->exportIor(id.c_str(), out("camera.ior").toStdWString().c_str()), orq_Success);
    void* handle = nullptr;
    ASSERT_EQ(s_api->open(cameraId, orq_OpenRead, &handle), orq_Success);
    ASSERT_EQ(s_api->exportCamera(handle, out("catalogue.ior").toStdWString().c_str()), orq_Success);
    ASSERT_EQ(s_api->closeHandle(handle), orq_Success);
    ASSERT_EQ(s_api->close(id.c_str()), orq_Success);
    // The parent's catalogue written out, so the children read what it holds.
    const QString database = home.filePath("kernel/ORQ.mxpk");
    ASSERT_TRUE(QFileInfo(database).isFile());
    const QString settings = QSettings("Velmar Optics", "ORQ").fileName();

    const QString journal = database + ".journal";
    const QString imports = home.filePath("imports");
    ASSERT_TRUE(QDir().mkpath(imports));
    ASSERT_TRUE(QDir().mkpath(home.filePath("new kernel")));

    struct sRow {
        const char* row;
        QString file;   // the earlier file, whose bytes stay
        QString named;  // what the log names (the file, or the folder it goes into)
        bool fails;     // the call answers a failure (a setting holds for the session)
    };
    const sRow rows[] = {
        {"xpk", out("project.xpk"), out("project.xpk"), true},
        {"points3d", out("points.obc"), out("points.obc"), true},
        {"points2d", out("image0.zobs"), out("image0.zobs"), true},
        {"eor", out("poses.eor"), out("poses.eor"), true},
        {"ior", out("camera.ior"), out("camera.ior"), true},
        {"camera-ior", out("catalogue.ior"), out("catalogue.ior"), true},
        {"delete-point", project, project, true},
        {"catalogue-create", journal, journal, true},
        {"catalogue-update", journal, journal, true},
        {"catalogue-import", journal, journal, true},
        {"catalogue-delete", journal, journal, true},
        {"import-xpk", out("project.xpk"), imports + "/Full disk", true},
        {"measure", project, home.filePath("projects/Measured on a full disk"), true},
        {"settings", settings, settings, false},
        {"init", settings, home.filePath("new kernel/ORQ.mxpk"), true},
    };
    for (const sRow& r : rows) {
        SCOPED_TRACE(r.row);
        ASSERT_TRUE(QFileInfo(r.file).isFile());
        const QString folder = QFileInfo(r.named).absolutePath();
        const QByteArray databaseBefore = FullDiskBytes(database) + FullDiskBytes(journal);
        const QStringList listing = FullDiskListing(folder);
        const QStringList kernelListing = FullDiskListing(home.filePath("kernel"));
        const QStringList importsListing = FullDiskListing(imports);
        sFullDiskChildArgs a{home.path(), project, QString::fromWCharArray(cameraId), r.file,
                             QString::fromStdWString(*s_templateId)};
        QByteArray before;
        QString log;
        const int answer = FullDiskRunChild(r.row, a, &before, &log);
        ASSERT_GE(answer, 0) << "the child did not reach the call (" << answer << ")";
        EXPECT_EQ(answer != orq_Success, r.fails) << answer;
        EXPECT_EQ(QCryptographicHash::hash(FullDiskBytes(r.file), QCryptographicHash::Sha1).toHex(), before);
        EXPECT_TRUE(FullDiskBytes(database) + FullDiskBytes(journal) == databaseBefore);
        EXPECT_EQ(FullDiskListing(folder).join(' '), listing.join(' '));
        EXPECT_EQ(FullDiskListing(home.filePath("kernel")).join(' '), kernelListing.join(' '));
        EXPECT_EQ(FullDiskListing(imports).join(' '), importsListing.join(' '));
        // A setting's file is written by Qt, which keeps no reason.
        EXPECT_TRUE(log.contains(r.named) &&
                    (log.contains(QString::fromLocal8Bit(std::strerror(EFBIG))) || !r.fails))
            << log.toStdString();
        // Qt found the runtime folder the host set up.
        EXPECT_FALSE(log.contains("XDG_RUNTIME_DIR")) << log.toStdString();
    }
}

// A kernel database that does not read (damaged, not a database, a folder
// in its place) fails the start, and the log names the file and why; the
// file stays as it was, for the user to recover.
TEST(DamagedDatabaseTest, TheStartNamesTheFileAndWhy)
{
    // The host's folders and application (the children are started from
    // it), whichever test of the program ran before.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_NO_FATAL_FAILURE(OrqShippedScene::PrepareHost(home));
    const QString database = home.filePath("kernel/ORQ.mxpk");
    struct sDamage {
        const char* what;
        QByteArray bytes;  // empty: a folder in the file's place
        const char* why;
    };
    const sDamage damages[] = {
        {"another file", "PK\x03\x04 an archive, not a kernel database", "not a kernel database (bad magic)"},
        {"cut short", "ZEPHDB1\n\x01", "database file too short"},
        {"a folder", QByteArray(), "not a regular file"},
    };
    for (const sDamage& d : damages) {
        SCOPED_TRACE(d.what);
        QFile::remove(database);
        QDir(database).removeRecursively();
        if (d.bytes.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(database));
        } else {
            QFile file(database);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(d.bytes), d.bytes.size());
        }
        sFullDiskChildArgs a{home.path(), QString(), QString(), QString(), QString()};
        QByteArray before;
        QString log;
        EXPECT_EQ(FullDiskRunChild("damaged-database", a, &before, &log), orq_FailedToOpenDatabase);
        EXPECT_TRUE(log.contains(database) && log.contains(d.why)) << log.toStdString();
        if (!d.bytes.isEmpty())
            EXPECT_EQ(FullDiskBytes(database), d.bytes);
        else
            EXPECT_TRUE(QFileInfo(database).isDir());
    }
}

} // namespace
