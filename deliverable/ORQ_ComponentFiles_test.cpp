// Component files as a host hands them to the library loaded at run time: a
// camera file another copy of the system exported comes back whole beside
// the user's own camera of the same name; damaged, cut, empty and foreign
// files are refused naming the file and why, the catalogue unchanged; a
// camera export onto a target that cannot take it says so and writes
// nothing.
#include "ORQ_API.h"
#include "ORQ_ShippedScene_test.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct sComponentFilesApi : OrqShippedScene::sHostApi {
    decltype(&gORQ_Components_Import) import = nullptr;
    decltype(&gORQ_Components_GetItemCount) itemCount = nullptr;
    decltype(&gORQ_Components_GetNamedItemCount) namedCount = nullptr;
    decltype(&gORQ_Object_Open) open = nullptr;
    decltype(&gORQ_Object_Close) close = nullptr;
    decltype(&gORQ_Camera_Obj_GetData) cameraData = nullptr;
    decltype(&gORQ_Camera_Obj_ExportIOR) exportIor = nullptr;
    decltype(&gORQ_Template_Obj_ImportOld) importOldTemplate = nullptr;

    std::string Load(void* library)
    {
        OrqShippedScene::cEntryFinder find(library);
        LoadHost(find);
        find(import, "gORQ_Components_Import");
        find(itemCount, "gORQ_Components_GetItemCount");
        find(namedCount, "gORQ_Components_GetNamedItemCount");
        find(open, "gORQ_Object_Open");
        find(close, "gORQ_Object_Close");
        find(cameraData, "gORQ_Camera_Obj_GetData");
        find(exportIor, "gORQ_Camera_Obj_ExportIOR");
        find(importOldTemplate, "gORQ_Template_Obj_ImportOld");
        return find.Missing();
    }
};

QByteArray ComponentFileBytes(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteComponentFile(const QString& file, const QByteArray& bytes)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The library's log once it holds `text` (its own thread writes it), or as
// it stands after five seconds.
QString ComponentFilesLogWith(const QString& text)
{
    const QString file = QString::fromLocal8Bit(qgetenv("ORQ_APPDATA_DIR")) + "/ORQ.log";
    QString log;
    for (int n = 0; n < 100 && !log.contains(text); ++n) {
        if (n)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        log = QString::fromUtf8(ComponentFileBytes(file));
    }
    return log;
}

class ComponentFilesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { OrqShippedScene::StartLibrary(&s_dir, &s_api); }
    static void TearDownTestSuite() { OrqShippedScene::StopLibrary(&s_dir, &s_api); }
    void SetUp() override
    {
        ASSERT_TRUE(s_api);
        ASSERT_TRUE(QDir().mkpath(s_dir->filePath("files")));
    }

    static QString File(const QString& name) { return s_dir->filePath("files/" + name); }

    // A camera of the user's, with values no rounding keeps and a name that
    // needs the file's escapes.
    static std::wstring UserCamera(const std::wstring& name)
    {
        sORQ_Camera camera;
        std::memset(&camera, 0, sizeof camera);
        OrqTesting::SetText(camera.sName, ORQ_NAME_LENGTH, name);
        OrqTesting::SetText(camera.sDescription, ORQ_DESCRIPTION_LENGTH, L"line one\nline \"two\"\t\\ end");
        OrqTesting::SetText(camera.sCameraId, ORQ_POINT_NAME_LENGTH, L"SN 0042");
        camera.iResolutionX = 4000;
        camera.iResolutionY = 3000;
        camera.dSensorWidth = 16.000000000000004;
        camera.dSensorHeight = 12.1;
        camera.dCK = -24.123456789012345;
        camera.bCalibCK = true;
        camera.cDistortion.dXh = 0.044;
        camera.cDistortion.dYh = -0.036000000000000004;
        camera.cDistortion.dA1 = -2.0833333333333333e-4;
        camera.cDistortion.dA2 = 1.0e-300;
        camera.cDistortion.dB1 = 3.3e-7;
        camera.cDistortion.bCalibA1 = true;
        camera.cDistortion.bCalibB1 = true;
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        return s_api->components.createCamera(&camera, id, ORQ_NAME_LENGTH) == orq_Success ? id : std::wstring();
    }

    static bool CameraOf(const std::wstring& id, sORQ_Camera* camera)
    {
        std::memset(camera, 0, sizeof *camera);
        void* handle = nullptr;
        if (s_api->open(id.c_str(), orq_OpenRead, &handle) != orq_Success)
            return false;
        const bool ok = s_api->cameraData(handle, camera) == orq_Success;
        return s_api->close(handle) == orq_Success && ok;
    }

    static unsigned Count(int kind)
    {
        unsigned n = 0;
        EXPECT_EQ(s_api->itemCount(kind, &n), orq_Success);
        return n;
    }

    static QTemporaryDir* s_dir;
    static sComponentFilesApi* s_api;
};

QTemporaryDir* ComponentFilesTest::s_dir = nullptr;
sComponentFilesApi* ComponentFilesTest::s_api = nullptr;

// Every value of two camera records but the times.
void ExpectSameCamera(const sORQ_Camera& is, const sORQ_Camera& was)
{
    EXPECT_EQ(std::wstring(is.sDescription), std::wstring(was.sDescription));
    EXPECT_EQ(std::wstring(is.sCameraId), std::wstring(was.sCameraId));
    EXPECT_EQ(is.iResolutionX, was.iResolutionX);
    EXPECT_EQ(is.iResolutionY, was.iResolutionY);
    EXPECT_EQ(is.iCameraType, was.iCameraType);
    EXPECT_EQ(is.bCalibCK, was.bCalibCK);
    const sORQ_CameraDistortion& a = is.cDistortion;
    const sORQ_CameraDistortion& b = was.cDistortion;
    // Exact: the file writes every digit a double needs.
    const double isValues[] = {is.dCK, is.dSensorWidth, is.dSensorHeight, a.dXh, a.dYh, a.dA1, a.dA2,
                               a.dA3, a.dB1, a.dB2, a.dC1, a.dC2};
    const double wasValues[] = {was.dCK, was.dSensorWidth, was.dSensorHeight, b.dXh, b.dYh, b.dA1, b.dA2,
                                b.dA3, b.dB1, b.dB2, b.dC1, b.dC2};
    for (std::size_t k = 0; k < sizeof isValues / sizeof isValues[0]; ++k)
        EXPECT_EQ(isValues[k], wasValues[k]) << "camera value " << k;
    const bool isLocks[] = {a.bCalibXh, a.bCalibYh, a.bCalibA1, a.bCalibA2, a.bCalibA3,
                            a.bCalibB1, a.bCalibB2, a.bCalibC1, a.bCalibC2};
    const bool wasLocks[] = {b.bCalibXh, b.bCalibYh, b.bCalibA1, b.bCalibA2, b.bCalibA3,
                             b.bCalibB1, b.bCalibB2, b.bCalibC1, b.bCalibC2};
    for (std::size_t k = 0; k < sizeof isLocks / sizeof isLocks[0]; ++k)
        EXPECT_EQ(isLocks[k], wasLocks[k]) << "camera flag " << k;
}

// A camera file another copy of the system exported, taken into a catalogue
// that has a camera of the same name: a new item with every value and the
// file's name, the user's camera untouched; a name given on the import
// names the new item instead.
TEST_F(ComponentFilesTest, ACameraFileOfAnotherCopyComesBackBesideTheUsersCamera)
{
    const std::wstring name = L"Body \"A\" \u00e4\\1";
    const std::wstring mine = UserCamera(name);
    ASSERT_FALSE(mine.empty());
    sORQ_Camera before;
    ASSERT_TRUE(CameraOf(mine, &before));
    void* handle = nullptr;
    ASSERT_EQ(s_api->open(mine.c_str(), orq_OpenRead, &handle), orq_Success);
    const QString file = File("exported.ior");
    EXPECT_EQ(s_api->exportIor(handle, file.toStdWString().c_str()), orq_Success);
    EXPECT_EQ(s_api->close(handle), orq_Success);

    const unsigned cameras = Count(orq_Cmp_Camera);
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(s_api->import(orq_Cmp_Camera, L"", file.toStdWString().c_str(), orq_FormatIOR, id, ORQ_NAME_LENGTH),
              orq_Success);
    EXPECT_NE(std::wstring(id), mine);
    EXPECT_EQ(Count(orq_Cmp_Camera), cameras + 1);
    unsigned named = 0;
    EXPECT_EQ(s_api->namedCount(orq_Cmp_Camera, name.c_str(), &named), orq_Success);
    EXPECT_EQ(named, 2u);
    sORQ_Camera imported, after;
    ASSERT_TRUE(CameraOf(id, &imported));
    EXPECT_EQ(std::wstring(imported.sName), name);
    ExpectSameCamera(imported, before);
    ASSERT_TRUE(CameraOf(mine, &after));
    EXPECT_EQ(std::wstring(after.sName), name);
    ExpectSameCamera(after, before);
    EXPECT_EQ(after.iChangedTime, before.iChangedTime);

    wchar_t renamed[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(s_api->import(orq_Cmp_Camera, L"Body B", file.toStdWString().c_str(), orq_FormatIOR, renamed,
                            ORQ_NAME_LENGTH),
              orq_Success);
    ASSERT_TRUE(CameraOf(renamed, &imported));
    EXPECT_EQ(std::wstring(imported.sName), L"Body B");
    ExpectSameCamera(imported, before);
}

// Files the kernel cannot take, as they reach a host: empty, cut short by a
// copy that did not finish, saved again as UTF-16 by an editor, a photograph
// under a points file's name, a spreadsheet's semicolons. Each is refused
// (4), the log names the file and what is wrong, and the catalogue of its
// kind keeps its count; the controls beside them are taken.
TEST_F(ComponentFilesTest, DamagedAndForeignFilesAreRefusedNamingTheFile)
{
    const std::wstring mine = UserCamera(L"Body C");
    ASSERT_FALSE(mine.empty());
    void* handle = nullptr;
    ASSERT_EQ(s_api->open(mine.c_str(), orq_OpenRead, &handle), orq_Success);
    const QString whole = File("whole.ior");
    EXPECT_EQ(s_api->exportIor(handle, whole.toStdWString().c_str()), orq_Success);
    EXPECT_EQ(s_api->close(handle), orq_Success);
    const QByteArray ior = ComponentFileBytes(whole);
    ASSERT_TRUE(ior.startsWith("ZEPH-IOR 1")) << ior.constData();
    const int quote = ior.indexOf('"');
    ASSERT_GT(quote, 0);
    QByteArray utf16("\xff\xfe", 2);
    for (char c : ior) {
        utf16.append(c);
        utf16.append('\0');
    }
    static const char kPngStart[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0";
    const QByteArray png(kPngStart, sizeof kPngStart - 1);
    const struct {
        const char* file;
        QByteArray bytes;
        int kind, format;
        const char* why;  // in the log beside the file's name
    } cases[] = {
        {"empty.ior", QByteArray(), orq_Cmp_Camera, orq_FormatIOR, "empty camera file"},
        {"cut.ior", ior.left(quote + 3), orq_Cmp_Camera, orq_FormatIOR, "line 2: unterminated quoted text"},
        {"header only.ior", ior.left(ior.indexOf('\n') + 1), orq_Cmp_Camera, orq_FormatIOR, "lacks 'name'"},
        {"notepad.ior", utf16, orq_Cmp_Camera, orq_FormatIOR, "not a text file"},
        // Taken: the format decides, not the ending; the file saved again by
        // an editor as UTF-8 with a byte order mark and CRLF lines; points
        // saved by a spreadsheet as tab-separated text.
        {"points.obc", ior, orq_Cmp_Camera, orq_FormatIOR, nullptr},
        {"notepad utf8.ior", QByteArray("\xef\xbb\xbf") + QByteArray(ior).replace("\n", "\r\n"), orq_Cmp_Camera,
         orq_FormatIOR, nullptr},
        {"sheet.txt", "1\t0\t0\t0\r\n2\t1.5\t0\t0\r\n", orq_Cmp_Reference, orq_FormatOBC, nullptr},
        {"empty.obc", QByteArray(), orq_Cmp_Reference, orq_FormatOBC, "holds no point"},
        {"cut.obc", "1 0 0 0\n2 1.5 2.", orq_Cmp_Reference, orq_FormatOBC, "line 2: expected 4 or 7 fields"},
        {"photo.obc", png, orq_Cmp_Reference, orq_FormatOBC, "not a text file"},
        {"sheet.obc", "1;0;0;0\r\n2;1,5;0;0\r\n", orq_Cmp_Reference, orq_FormatOBC, "line 1: expected 4 or 7"},
        {"camera.ocn", ior, orq_Cmp_Reference, orq_FormatOCN, "line 1: expected 4 or 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = File(c.file);
        ASSERT_TRUE(WriteComponentFile(file, c.bytes));
        const unsigned count = Count(c.kind);
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        const int answer = s_api->import(c.kind, L"", file.toStdWString().c_str(), c.format, id, ORQ_NAME_LENGTH);
        if (!c.why) {
            EXPECT_EQ(answer, orq_Success);
            EXPECT_EQ(Count(c.kind), count + 1);
            continue;
        }
        EXPECT_EQ(answer, orq_InputInvalid);
        EXPECT_EQ(Count(c.kind), count);
        const QString line = "the kernel did not import " + file + " (";
        const QString log = ComponentFilesLogWith(line);
        const int at = log.lastIndexOf(line);
        ASSERT_GE(at, 0) << log.right(2000).toStdString();
        const QString said = log.mid(at, log.indexOf('\n', at) - at);
        EXPECT_TRUE(said.contains(c.why)) << said.toStdString();
    }
}

// Old template files the kernel cannot take: refused (4) with the file and
// why in the log (the reader's line and reason, or that there is no such
// file), no template made.
TEST_F(ComponentFilesTest, OldTemplateFilesThatCannotBeReadSayWhy)
{
    const struct {
        const char* file;
        const char* bytes;  // null: no file
        const char* why;
    } cases[] = {
        {"missing.datx", nullptr, "no such file"},
        {"empty.datx", "", "not a template file"},
        {"cut.datx", "ZEPH-OBJECTS 1 template\nobject 0 0", "line 2: expected: object"},
        {"camera.datx", "ZEPH-IOR 1\nname = \"x\"\n", "line 1: not a template file"},
        {"folder.datx", nullptr, "not a regular file"},
    };
    ASSERT_TRUE(QDir().mkpath(File("folder.datx")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = File(c.file);
        if (c.bytes)
            ASSERT_TRUE(WriteComponentFile(file, c.bytes));
        const unsigned templates = Count(orq_Cmp_Template);
        EXPECT_EQ(s_api->importOldTemplate(file.toStdWString().c_str()), orq_InputInvalid);
        EXPECT_EQ(Count(orq_Cmp_Template), templates);
        const QString line = "Template_Obj_ImportOld: " + file + " was not imported (";
        const QString log = ComponentFilesLogWith(line);
        const int at = log.lastIndexOf(line);
        ASSERT_GE(at, 0) << log.right(2000).toStdString();
        const QString said = log.mid(at, log.indexOf('\n', at) - at);
        EXPECT_TRUE(said.contains(c.why)) << said.toStdString();
    }
}

// An old template file written by another copy of the system names that
// copy's camera: refused (4) naming the template and the camera, no
// template made. The same file naming the user's own camera is taken, also
// as an editor saves it again.
TEST_F(ComponentFilesTest, AnOldTemplateOfAnotherCopyWithoutItsCameraIsRefused)
{
    const std::wstring mine = UserCamera(L"Body E");
    ASSERT_FALSE(mine.empty());
    const QString text = QString("ZEPH-OBJECTS 1 template\n"
                                 "object 7 9 \"/catalog/template/0123456789abcdef.obj\"\n"
                                 "page \"Template_Components\" 1\n"
                                 "row s: \"%1\" s: \"Body E\" i:2 i:1\n"
                                 "page \"Template_Default\" 1\n"
                                 "row s: \"Old\" s: \"\" L:1797724271 L:1797724271 "
                                 "s: \"/catalog/template/0123456789abcdef.obj\"\n"
                                 "end\n");
    const QString foreign = File("another copy.datx");
    ASSERT_TRUE(WriteComponentFile(foreign, text.arg("/catalog/camera/fedcba9876543210.obj").toUtf8()));
    const unsigned templates = Count(orq_Cmp_Template);
    EXPECT_EQ(s_api->importOldTemplate(foreign.toStdWString().c_str()), orq_InputInvalid);
    EXPECT_EQ(Count(orq_Cmp_Template), templates);
    const QString line = "Template_Obj_ImportOld: " + foreign + " was not imported (";
    const QString log = ComponentFilesLogWith(line);
    const int at = log.lastIndexOf(line);
    ASSERT_GE(at, 0) << log.right(2000).toStdString();
    EXPECT_TRUE(log.mid(at).startsWith(line + "\"Old\" uses components this catalogue does not have: \"Body E\")"))
        << log.mid(at, 400).toStdString();

    const QString own = File("this copy.datx");
    ASSERT_TRUE(WriteComponentFile(own, text.arg(QString::fromStdWString(mine)).toUtf8()));
    EXPECT_EQ(s_api->importOldTemplate(own.toStdWString().c_str()), orq_Success);
    EXPECT_EQ(Count(orq_Cmp_Template), templates + 1);
    // Saved again by an editor on Windows: a byte order mark, CRLF lines.
    const QString edited = File("this copy, edited.datx");
    ASSERT_TRUE(WriteComponentFile(edited, "\xEF\xBB\xBF" +
                                               text.arg(QString::fromStdWString(mine)).toUtf8().replace("\n", "\r\n")));
    EXPECT_EQ(s_api->importOldTemplate(edited.toStdWString().c_str()), orq_Success);
    EXPECT_EQ(Count(orq_Cmp_Template), templates + 2);
}

// A camera export onto a target that cannot take it answers 4 and writes
// nothing: a folder, a link (the file it points to is left as it was), a
// FIFO (at once, nobody reads it), a folder that does not exist, and a
// read-only file (for a user other than root); the log names the target
// and why. The same export onto a file of its own replaces it.
TEST_F(ComponentFilesTest, ACameraExportThatCannotBeWrittenSaysWhy)
{
    const std::wstring mine = UserCamera(L"Body D");
    ASSERT_FALSE(mine.empty());
    const QString victim = File("victim.txt");
    ASSERT_TRUE(WriteComponentFile(victim, "precious\n"));
    const QString link = File("link.ior");
    ASSERT_EQ(symlink(victim.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
    const QString fifo = File("fifo.ior");
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString folder = File("folder.ior");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString readOnly = File("read-only.ior");
    ASSERT_TRUE(WriteComponentFile(readOnly, "kept\n"));
    ASSERT_EQ(chmod(readOnly.toLocal8Bit().constData(), 0444), 0);
    const struct {
        QString target;
        const char* why;
    } refused[] = {
        {folder, "not a regular file"},
        {link, "not a regular file"},
        {fifo, "not a regular file"},
        {File("no such folder/camera.ior"), "no such folder"},
        {readOnly, "read-only"},
    };
    void* handle = nullptr;
    ASSERT_EQ(s_api->open(mine.c_str(), orq_OpenRead, &handle), orq_Success);
    for (const auto& c : refused) {
        if (c.target == readOnly && geteuid() == 0)
            continue;  // root writes read-only files anyway
        SCOPED_TRACE(c.target.toStdString());
        EXPECT_EQ(s_api->exportIor(handle, c.target.toStdWString().c_str()), orq_InputInvalid);
        const QString line = "Camera_Obj_ExportIOR: " + c.target + " was not written (";
        const QString log = ComponentFilesLogWith(line);
        const int at = log.lastIndexOf(line);
        ASSERT_GE(at, 0) << log.right(2000).toStdString();
        EXPECT_TRUE(log.mid(at, log.indexOf('\n', at) - at).contains(c.why))
            << log.mid(at, 400).toStdString();
    }
    const QString own = File("own.ior");
    ASSERT_TRUE(WriteComponentFile(own, "earlier\n"));
    EXPECT_EQ(s_api->exportIor(handle, own.toStdWString().c_str()), orq_Success);
    EXPECT_EQ(s_api->close(handle), orq_Success);
    EXPECT_TRUE(ComponentFileBytes(own).startsWith("ZEPH-IOR 1"));
    EXPECT_EQ(ComponentFileBytes(victim), QByteArray("precious\n"));
    EXPECT_EQ(ComponentFileBytes(readOnly), QByteArray("kept\n"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_FALSE(QFileInfo::exists(File("no such folder")));
    // Nothing but the targets: no temporary file left beside them.
    EXPECT_EQ(QDir(File("")).entryList(QDir::Files | QDir::Hidden | QDir::System).filter(".tmp").size(), 0);
}

} // namespace
