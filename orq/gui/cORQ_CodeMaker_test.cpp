#include "cORQ_CodeMaker.h"
#include "detect/ZephCodeTables.h"
#include "detect/ZephDetect.h"

#include "qt/QtTestFixture.h"
#include "testing/LogCapture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace {

constexpr double kPxPerMm = 10.0;  // rendering resolution: 254 dpi

QStringList readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList lines = QString::fromLatin1(f.readAll()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A page rendered by Ghostscript into 8-bit grey pixels, top row first.
struct Raster {
    int width = 0, height = 0;
    QByteArray pixels;
    int at(double xmm, double ymm) const
    {
        // 3 x 3 average around the point.
        int sum = 0, n = 0;
        const int cx = int(std::lround(xmm * kPxPerMm)), cy = int(std::lround(ymm * kPxPerMm));
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int x = cx + dx, y = cy + dy;
                if (x < 0 || y < 0 || x >= width || y >= height)
                    continue;
                sum += uint8_t(pixels[y * width + x]);
                ++n;
            }
        return n ? sum / n : -1;
    }
};

bool render(const QString& ps, double paperW, double paperH, Raster& out)
{
    const QString gs = QStandardPaths::findExecutable(QStringLiteral("gs"));
    if (gs.isEmpty())
        return false;
    const QString pgm = ps + QStringLiteral(".pgm");
    out.width = int(std::lround(paperW * kPxPerMm));
    out.height = int(std::lround(paperH * kPxPerMm));
    QProcess p;
    p.start(gs, {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw", "-r254",
                 QStringLiteral("-g%1x%2").arg(out.width).arg(out.height), "-sOutputFile=" + pgm, ps});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << "gs: " << p.readAllStandardError().toStdString() << p.readAllStandardOutput().toStdString();
        return false;
    }
    QFile f(pgm);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = f.readAll();
    // "P5", comment lines, "<w> <h>", "255", then the pixels.
    int fields = 0, pos = 0;
    while (fields < 4 && pos < data.size()) {
        while (pos < data.size() && QChar(data[pos]).isSpace())
            ++pos;
        if (pos < data.size() && data[pos] == '#') {  // comment line
            while (pos < data.size() && data[pos] != '\n')
                ++pos;
            continue;
        }
        while (pos < data.size() && !QChar(data[pos]).isSpace())
            ++pos;
        ++fields;
    }
    ++pos;
    out.pixels = data.mid(pos);
    return out.pixels.size() == out.width * out.height;
}

// Reads the code word of the target centred at (x, y) mm; -1 when the centre
// shows no dot.
int decode(const Raster& r, double x, double y, const sORQ_CodeTargetStyle& s, bool expectHole)
{
    const bool inverse = s.bInverse;
    auto isMark = [&](int grey) { return inverse ? grey < 64 : grey > 192; };
    const int n = s.iBitCount;
    const double step = 360.0 / n;
    const double probe = expectHole ? std::min(s.dDotRadius * 0.7, s.dCenterSize * 0.5 + (s.dDotRadius - s.dCenterSize * 0.5) / 2)
                                    : 0.0;
    if (!isMark(r.at(x + probe, y)))
        return -1;
    if (expectHole && isMark(r.at(x, y)))
        return -2;  // the centre hole is missing
    const double rm = (s.dRingInnerRadius + s.dRingOuterRadius) / 2;
    int word = 0;
    for (int k = 0; k < n; ++k) {
        const double a = ((n - 1 - k) + 0.5) * step * M_PI / 180.0;
        if (isMark(r.at(x + rm * std::cos(a), y + rm * std::sin(a))))
            word |= 1 << k;
    }
    return word;
}

// The page as a lens a little out of focus sees it: a Gaussian blur of
// sigma pixels, rows then columns.
std::vector<uint8_t> blurred(const Raster& r, double sigma)
{
    std::vector<double> a(size_t(r.pixels.size()));
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = uint8_t(r.pixels[int(i)]);
    if (sigma > 0) {
        const int reach = int(std::ceil(3 * sigma));
        std::vector<double> w(2 * reach + 1);
        double sum = 0;
        for (int k = -reach; k <= reach; ++k)
            sum += w[k + reach] = std::exp(-0.5 * k * k / (sigma * sigma));
        for (double& v : w)
            v /= sum;
        std::vector<double> b(a.size());
        for (int pass = 0; pass < 2; ++pass) {
            const int n = pass ? r.height : r.width, lines = pass ? r.width : r.height;
            for (int line = 0; line < lines; ++line)
                for (int i = 0; i < n; ++i) {
                    double v = 0;
                    for (int k = -reach; k <= reach; ++k) {
                        const int j = std::clamp(i + k, 0, n - 1);
                        v += w[k + reach] * a[pass ? size_t(j) * r.width + line : size_t(line) * r.width + j];
                    }
                    b[pass ? size_t(i) * r.width + line : size_t(line) * r.width + i] = v;
                }
            a.swap(b);
        }
    }
    std::vector<uint8_t> out(a.size());
    for (size_t i = 0; i < a.size(); ++i)
        out[i] = uint8_t(std::clamp(std::lround(a[i]), 0l, 255l));
    return out;
}

int numberOf(int bits, int word)
{
    for (int k = 1; k <= zeph::codes::KnownSize(bits); ++k)
        if (zeph::codes::CodeWord(bits, k) == word)
            return k;
    return -1;
}

class CodeMakerTest : public OrqTesting::QtTest {
protected:
    QString path(const QString& name) const { return privateFolder() + "/" + name; }

    // Closes the next message box and remembers its text.
    void expectWarning()
    {
        QTimer::singleShot(0, [this] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                warning = w->findChild<QObject*>("qt_msgbox_label") ? w->findChild<QObject*>("qt_msgbox_label")->property("text").toString() : QString("?");
                w->close();
            }
        });
    }

    void configure(cORQ_CodeMaker& m, int bits, double pointSize, int format, int start, int stop)
    {
        sORQ_CodeTargetStyle& s = m.Style();
        s.iBitCount = bits;
        s.dPointSize = pointSize;
        s.dRetroGap = 0;
        if (bits == 20) {
            s.dDotFactor = 1; s.dRingInnerFactor = 2.5; s.dRingOuterFactor = 4; s.dLabelFactor = 5;
        } else {
            s.dDotFactor = 1; s.dRingInnerFactor = 2; s.dRingOuterFactor = 3; s.dLabelFactor = 4;
        }
        s.sTextLowerLeft = "$NUMMER";
        s.sTextLowerRight = "Velmar";
        m.Layout().iPaperFormat = format;
        m.Layout().dPaperWidth = format == 1 ? 420 : 210;
        m.Layout().dPaperHeight = 297;
        m.iStartNumber = start;
        m.iStopNumber = stop;
    }

    QString warning;
};

TEST_F(CodeMakerTest, DefaultA4PageGeometryAndFiles)
{
    cORQ_CodeMaker m;
    configure(m, 12, 10, 0, 1, 30);
    m.sOutputFilePath = path("sheet.ps");
    ASSERT_EQ(m.CreateTargets(), 0);
    EXPECT_EQ(m.Layout().cTargetsPerLabel, QSize(4, 6));
    EXPECT_EQ(m.PageCount(), 2);
    const QStringList first = readLines(path("sheet.ps"));
    const QStringList second = readLines(path("sheet_1.ps"));
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_EQ(first[0], "%!PS-Adobe-2.0 EPSF-2.0");
    EXPECT_EQ(first[1], "%%BoundingBox: 0 0 595 842");
    EXPECT_EQ(first.indexOf("%Draw Background"), 39);  // after the 39 header lines
    EXPECT_EQ(first.last(), "showpage");
    EXPECT_EQ(second.last(), "showpage");
    EXPECT_EQ(first.count("%Draw Code Dodt"), 24);
    EXPECT_EQ(second.count("%Draw Code Dodt"), 6);
    EXPECT_TRUE(first.contains("40.0 40.0 5.00 0 360 arc"));  // first centre at (40, 40)
    EXPECT_TRUE(first.contains("20.00 20.00 160.00 240.00 rectfill"));
    EXPECT_FALSE(QFileInfo::exists(path("sheet_2.ps")));
}

TEST_F(CodeMakerTest, SegmentAnglesWithAndWithoutRetroGap)
{
    for (const bool retro : {false, true}) {
        cORQ_CodeMaker m;
        configure(m, 12, 10, 0, 2, 2);
        m.Style().dRetroGap = retro ? 0.1 : 0;
        m.sOutputFilePath = path(retro ? "retro.ps" : "plain.ps");
        ASSERT_EQ(m.CreateTargets(), 0);
        const QStringList lines = readLines(m.sOutputFilePath);
        if (retro) {
            EXPECT_TRUE(lines.contains("40.0 40.0 14.50 273.0 357.0 arc"));
            EXPECT_TRUE(lines.contains("40.0 40.0 10.50 177.0 153.0 arcn"));
            EXPECT_TRUE(lines.contains("40.0 40.0 4.50 0 360 arc"));
        } else {
            EXPECT_TRUE(lines.contains("40.0 40.0 15.00 270.0 360.0 arc"));
            EXPECT_TRUE(lines.contains("40.0 40.0 15.00 150.0 180.0 arc"));
        }
        EXPECT_EQ(lines.count("%Draw Code Segments"), 2);
    }
}

TEST_F(CodeMakerTest, StartAboveStopDrawsOneTarget)
{
    cORQ_CodeMaker m;
    configure(m, 14, 10, 0, 9, 3);
    m.sOutputFilePath = path("one.ps");
    ASSERT_EQ(m.CreateTargets(), 0);
    const QStringList lines = readLines(m.sOutputFilePath);
    EXPECT_EQ(lines.count("%Draw Code Dodt"), 1);
    EXPECT_TRUE(lines.contains("21.25 -58.75 moveto (9) show"));
}

TEST_F(CodeMakerTest, TextsByDotDiameter)
{
    struct Case { double pointSize; bool lowerRight; bool upperRight; QString lowerRightText; };
    const Case cases[] = {{2, true, false, "VLM"}, {4, false, true, ""}, {5, true, true, "Velmar"}};
    for (const Case& c : cases) {
        cORQ_CodeMaker m;
        configure(m, 12, c.pointSize, 0, 2, 2);
        m.Style().sTextUpperRight = "UR";
        m.sOutputFilePath = path(QString("t%1.ps").arg(c.pointSize));
        ASSERT_EQ(m.CreateTargets(), 0);
        const QString all = readLines(m.sOutputFilePath).join('\n');
        EXPECT_EQ(all.contains("stringwidth exch"), c.lowerRight) << c.pointSize;
        EXPECT_EQ(all.contains("(UR) stringwidth"), c.upperRight) << c.pointSize;
        if (c.lowerRight) {
            EXPECT_TRUE(all.contains("(" + c.lowerRightText + ") stringwidth exch")) << c.pointSize;
        }
    }
}

TEST_F(CodeMakerTest, PlaceholdersNamesAndEscaping)
{
    QFile names(path("names.txt"));
    ASSERT_TRUE(names.open(QIODevice::WriteOnly | QIODevice::Text));
    names.write("17\tBolt (M6)\\x\n18 Nut\nnot a number\n17\tSecond\n19\t$NAME here\n");
    names.close();
    cORQ_CodeMaker m;
    configure(m, 12, 10, 0, 17, 19);
    m.sImportFilePath = names.fileName();
    m.Style().sTextUpperRight = "$NAME";
    // The English "$NUMBER" and the stored texts' "$NUMMER" both give the number.
    m.Style().sTextLowerLeft = "$NUMMER/$BITCODE %1 $NUMBER";
    m.sOutputFilePath = path("names.ps");
    ASSERT_EQ(m.CreateTargets(), 0);
    EXPECT_EQ(m.PointNames().at(17), "Bolt (M6)\\x");
    EXPECT_EQ(m.PointNames().at(18), "18 Nut");
    EXPECT_EQ(m.PointNames().at(19), "$NAME here");
    const QString all = readLines(m.sOutputFilePath).join('\n');
    EXPECT_TRUE(all.contains("(Bolt \\(M6\\)\\\\x) stringwidth"));
    EXPECT_TRUE(all.contains("(18 Nut) stringwidth"));
    EXPECT_TRUE(all.contains("($NAME here) stringwidth"));
    EXPECT_TRUE(all.contains("moveto (17/12 %1 17) show"));
    EXPECT_EQ(m.WrittenFiles(), QStringList(m.sOutputFilePath));

    // An emptied names path means no names, not those of the last run.
    m.sImportFilePath.clear();
    ASSERT_EQ(m.CreateTargets(), 0);
    EXPECT_TRUE(m.PointNames().empty());
    EXPECT_TRUE(readLines(m.sOutputFilePath).join('\n').contains("() stringwidth"));
}

// Names files as editors and spreadsheets save them: a UTF-8 byte order
// mark with CRLF, "Unicode text" (UTF-16 with its mark), an old Mac file of
// lone CRs. Each gives every name on its own number; bytes the locale's
// encoding does not read, and a file that cannot be read, are named in the
// log with the line or why, the run going on as before.
TEST_F(CodeMakerTest, NamesFilesAsOtherToolsSaveThem)
{
    const auto utf16 = [](const QString& text) {
        QByteArray b("\xff\xfe", 2);
        for (QChar c : text)
            b.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
        return b;
    };
    const QString umlaut = QString::fromUtf8("M\xc3\xbcnze");
    const struct {
        const char* file;
        QByteArray bytes; // null: no file
        QString second;   // the name of 18
        const char* logged;
    } cases[] = {
        {"lf.txt", "17\tBolt\n18\tNut\n", "Nut", nullptr},
        {"bom crlf.txt", "\xef\xbb\xbf" "17\tBolt\r\n18\t" + umlaut.toUtf8() + "\r\n", umlaut, nullptr},
        {"unicode text.txt", utf16("17\tBolt\r\n18\t" + umlaut + "\r\n"), umlaut, nullptr},
        {"old mac.txt", "17\tBolt\r18\tNut\r", "Nut", nullptr},
        {"code page.txt", "17\tBolt\n18\tM\xfcnze\n", QString::fromUtf8("M\xef\xbf\xbdnze"),
         "line 2 of the names file %1 holds bytes that are not UTF-8 text"},
        {"missing.txt", QByteArray(), QString(), "the names file %1 cannot be read ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = path(c.file);
        if (!c.bytes.isNull()) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(c.bytes), c.bytes.size());
        }
        OrqTesting::LogCapture capture;
        cORQ_CodeMaker m;
        configure(m, 12, 10, 0, 17, 18);
        m.sImportFilePath = file;
        m.sOutputFilePath = path("names.ps");
        ASSERT_EQ(m.CreateTargets(), 0);
        if (c.bytes.isNull()) {
            EXPECT_TRUE(m.PointNames().empty());
        } else {
            ASSERT_EQ(m.PointNames().size(), 2u);
            EXPECT_EQ(m.PointNames().at(17), "Bolt");
            EXPECT_EQ(m.PointNames().at(18), c.second);
        }
        if (c.logged)
            EXPECT_TRUE(capture.Text().contains(QString(c.logged).arg(file))) << capture.Text().toStdString();
        else
            EXPECT_FALSE(capture.Text().contains("names file")) << capture.Text().toStdString();
    }
}

TEST_F(CodeMakerTest, BasePathUsesTheFileNamesSuffixOnly)
{
    EXPECT_EQ(cORQ_CodeMaker::BasePath("/x/sheet.ps"), "/x/sheet");
    EXPECT_EQ(cORQ_CodeMaker::BasePath("/x/sheet"), "/x/sheet");
    EXPECT_EQ(cORQ_CodeMaker::BasePath("/x/a.b/sheet"), "/x/a.b/sheet");
    EXPECT_EQ(cORQ_CodeMaker::BasePath("/x/a.b/sheet.v2.ps"), "/x/a.b/sheet.v2");
    QDir().mkpath(path("a.b"));
    cORQ_CodeMaker m;
    configure(m, 12, 10, 0, 2, 3);
    m.sOutputFilePath = path("a.b/sheet");
    ASSERT_EQ(m.CreateTargets(), 0);
    EXPECT_TRUE(QFileInfo::exists(path("a.b/sheet.ps")));
    EXPECT_FALSE(QFileInfo::exists(path("a.ps")));
}

TEST_F(CodeMakerTest, RefusedRunsWriteNothing)
{
    struct Case { int bits; double pointSize; int format; double paperW; int start; int stop; int result; };
    const Case cases[] = {
        {12, 100, 0, 210, 2, 5, cORQ_CodeMaker::eResult_NothingFits},   // pitch 400 on A4
        {12, 10, 4, 50, 2, 5, cORQ_CodeMaker::eResult_NothingFits},     // paper narrower than 40 + pitch
        {12, 10, 0, 210, 0, 5, cORQ_CodeMaker::eResult_NoCode},         // emptied "From:" edit
        {12, 10, 0, 210, 2, 149, cORQ_CodeMaker::eResult_NoCode},       // beyond the 12-segment table
        {20, 10, 0, 210, 640, 651, cORQ_CodeMaker::eResult_NoCode},     // beyond the known 20-segment codes
        {16, 10, 0, 210, 2, 5, cORQ_CodeMaker::eResult_NoCode},         // no such kind
    };
    int i = 0;
    for (const Case& c : cases) {
        cORQ_CodeMaker m;
        configure(m, c.bits, c.pointSize, c.format, c.start, c.stop);
        m.Layout().dPaperWidth = c.paperW;
        m.sOutputFilePath = path(QString("refused%1.ps").arg(i));
        expectWarning();
        EXPECT_EQ(m.CreateTargets(), c.result) << i;
        EXPECT_FALSE(warning.isEmpty()) << i;
        EXPECT_FALSE(QFileInfo::exists(m.sOutputFilePath)) << i;
        warning.clear();
        ++i;
    }
}

TEST_F(CodeMakerTest, UnwritableFirstFileIsReported)
{
    cORQ_CodeMaker m;
    configure(m, 12, 10, 0, 2, 3);
    m.sOutputFilePath = path("missing-folder/sheet.ps");
    expectWarning();
    EXPECT_EQ(m.CreateTargets(), cORQ_CodeMaker::eResult_FirstFileFailed);
    EXPECT_EQ(warning, "The creation of the PS - File failed!");
}

TEST_F(CodeMakerTest, UnwritableLaterPageIsReported)
{
    cORQ_CodeMaker m;
    configure(m, 12, 10, 0, 1, 30);
    m.sOutputFilePath = path("later.ps");
    QDir().mkpath(path("later_1.ps"));  // a folder where the second page should go
    expectWarning();
    EXPECT_EQ(m.CreateTargets(), cORQ_CodeMaker::eResult_PageFileFailed);
    EXPECT_FALSE(warning.isEmpty());
    EXPECT_EQ(readLines(path("later.ps")).last(), "showpage");
}

// A disk that takes no more bytes in the middle of a run (files may not
// grow past a few kilobytes, as on a full disk): the page that does not fit
// leaves the earlier sheet's file as it was and no temporary file, and the
// warning names the file and why.
TEST_F(CodeMakerTest, AFullDiskKeepsTheEarlierSheet)
{
    cORQ_CodeMaker m;
    configure(m, 12, 10, 0, 1, 30);
    const QString folder = path("full");
    ASSERT_TRUE(QDir().mkpath(folder));
    m.sOutputFilePath = folder + "/sheet.ps";
    ASSERT_EQ(m.CreateTargets(), cORQ_CodeMaker::eResult_Done);
    QFile first(folder + "/sheet.ps");
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    const QByteArray before = first.readAll();
    first.close();
    ASSERT_GT(before.size(), 4096);
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);

    m.iStartNumber = 31;
    m.iStopNumber = 60;
    expectWarning();
    const sighandler_t oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlim_t was = limit.rlim_cur;
    limit.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const int result = m.CreateTargets();
    limit.rlim_cur = was;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(result, cORQ_CodeMaker::eResult_PageFileFailed);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_TRUE(first.readAll() == before);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), files);
    EXPECT_TRUE(m.WrittenFiles().isEmpty());
    EXPECT_TRUE(warning.contains(folder + "/sheet.ps") && warning.contains(QString::fromLocal8Bit(std::strerror(EFBIG))))
        << warning.toStdString();
}

// Whole pages rendered by Ghostscript: every target's code read back from
// the pixels must give the numbers of the run, in order.
struct RenderCase {
    const char* name;
    int bits;
    double pointSize;
    int format;
    int start, stop;
    bool inverse, retro, centre;
    double borderX, borderY;
};

class CodeMakerRender : public CodeMakerTest, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(CodeMakerRender, EveryTargetDecodesToItsNumber)
{
    const RenderCase c = GetParam();
    cORQ_CodeMaker m;
    configure(m, c.bits, c.pointSize, c.format, c.start, c.stop);
    m.Style().bInverse = c.inverse;
    m.Style().dRetroGap = c.retro ? 0.1 : 0;
    m.Style().bCenterPoint = c.centre;
    m.Style().dCenterSize = 2.0;
    m.dPrinterBorderX = c.borderX;
    m.dPrinterBorderY = c.borderY;
    m.sOutputFilePath = path(QString(c.name) + ".ps");
    ASSERT_EQ(m.CreateTargets(), 0);

    const sORQ_CodeSheetLayout& l = m.Layout();
    const sORQ_CodeTargetStyle& s = m.Style();
    const double cw = l.dLabelWidth / l.cTargetsPerLabel.width();
    const double ch = l.dLabelHeight / l.cTargetsPerLabel.height();
    int expected = c.start;
    for (int page = 0; page < m.PageCount(); ++page) {
        const QString file = page == 0 ? path(QString(c.name) + ".ps") : path(QString("%1_%2.ps").arg(c.name).arg(page));
        Raster r;
        ASSERT_TRUE(render(file, l.dPaperWidth, l.dPaperHeight, r)) << file.toStdString();
        for (int i = 0; i < l.cLabelsPerPage.height(); ++i)
            for (int j = 0; j < l.cLabelsPerPage.width(); ++j)
                for (int k = 0; k < l.cTargetsPerLabel.height(); ++k)
                    for (int col = 0; col < l.cTargetsPerLabel.width(); ++col) {
                        const double x = c.borderX + l.dLeftBorder + j * (l.dLabelWidth + l.dLabelGapX) + cw / 2 + col * cw;
                        const double y = c.borderY + l.dTopBorder + i * (l.dLabelHeight + l.dLabelGapY) + ch / 2 + k * ch;
                        const int word = decode(r, x, y, s, c.centre);
                        if (expected > c.stop) {
                            EXPECT_EQ(word, -1) << "target after the stop number at " << x << "," << y;
                            continue;
                        }
                        ASSERT_GE(word, 0) << "no target at " << x << "," << y << " page " << page;
                        EXPECT_EQ(numberOf(c.bits, word), expected) << "word " << word << " at " << x << "," << y;
                        ++expected;
                    }
    }
    EXPECT_EQ(expected, c.stop + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Sheets, CodeMakerRender,
    ::testing::Values(RenderCase{"a4_12", 12, 10, 0, 1, 30, false, false, false, 0, 0},
                      RenderCase{"a3_14_inverse", 14, 12, 1, 480, 516, true, false, true, 0, 0},
                      RenderCase{"j8177_14_retro", 14, 8, 2, 2, 40, false, true, false, 3, 2},
                      RenderCase{"herma_20", 20, 8, 3, 600, 650, true, true, false, 0, 0},
                      RenderCase{"user_20", 20, 10, 4, 1, 20, false, false, true, 0, 0}),
    [](const ::testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

// The kernel's target search on a sheet rasterised flat (10 px a mm): every
// number printed is read, none other, sharp and blurred by 0.7 and 1.2 px,
// with and without the dot's centre hole.
struct SearchCase {
    const char* name;
    int bits;
    double pointSize;  // the dot's diameter, mm
    bool centre;
};

class CodeMakerSearch : public CodeMakerTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(CodeMakerSearch, EveryNumberReadNoneInvented)
{
    const SearchCase c = GetParam();
    cORQ_CodeMaker m;
    configure(m, c.bits, c.pointSize, 0, 1, 516);
    m.Style().bCenterPoint = c.centre;
    m.Style().dCenterSize = 0.4 * c.pointSize / 3;
    m.sOutputFilePath = path(QString(c.name) + ".ps");
    // One page: as many numbers as it holds (the layout of a first run
    // says how many), from a start that varies the words.
    m.iStartNumber = m.iStopNumber = 1 + 37 * c.bits % 200;
    ASSERT_EQ(m.CreateTargets(), 0);
    const sORQ_CodeSheetLayout& l = m.Layout();
    const int perPage = l.cLabelsPerPage.width() * l.cLabelsPerPage.height() * l.cTargetsPerLabel.width() *
                        l.cTargetsPerLabel.height();
    ASSERT_GT(perPage, 1);
    m.iStopNumber = std::min(zeph::codes::KnownSize(c.bits), m.iStartNumber + perPage - 1);
    ASSERT_EQ(m.CreateTargets(), 0);
    Raster r;
    ASSERT_TRUE(render(m.sOutputFilePath, l.dPaperWidth, l.dPaperHeight, r));
    // The top third of the page is searched: the numbers whose target lies
    // whole within it are expected.
    r.height /= 3;
    r.pixels.truncate(r.width * r.height);
    const double ch = l.dLabelHeight / l.cTargetsPerLabel.height();
    const double reach = m.Style().dRingOuterRadius + 1;
    std::set<int> printed;
    int number = m.iStartNumber;
    for (int i = 0; i < l.cLabelsPerPage.height(); ++i)
        for (int j = 0; j < l.cLabelsPerPage.width(); ++j)
            for (int k = 0; k < l.cTargetsPerLabel.height(); ++k)
                for (int col = 0; col < l.cTargetsPerLabel.width(); ++col, ++number) {
                    const double y = l.dTopBorder + i * (l.dLabelHeight + l.dLabelGapY) + ch / 2 + k * ch;
                    if (number <= m.iStopNumber && y + reach < r.height / kPxPerMm)
                        printed.insert(number);
                }
    ASSERT_GE(printed.size(), 10u);
    for (const double blur : {0.0, 0.7, 1.2}) {
        const std::vector<uint8_t> seen = blurred(r, blur);
        zeph::detect::DetectImage view;
        view.data = seen.data();
        view.width = r.width;
        view.height = r.height;
        view.stride = size_t(r.width);
        zeph::detect::DetectSettings s;
        s.codeBits = c.bits;
        // White marks on the black labels; Ghostscript draws their edges
        // without smoothing, rougher than the default deviation allows.
        s.whiteTargets = true;
        s.maxDeviation = 0.3;
        s.maxDiameter = 10 * c.pointSize * 1.5;
        s.rays = 32;
        std::set<int> read;
        for (const zeph::detect::DetectedTarget& t : zeph::detect::ZephDetectTargets(view, s))
            if (t.coded) {
                EXPECT_TRUE(printed.count(t.number)) << "blur " << blur << ": " << t.number << " is printed nowhere";
                EXPECT_TRUE(read.insert(t.number).second) << "blur " << blur << ": " << t.number << " twice";
            }
        for (int n : printed)
            EXPECT_TRUE(read.count(n)) << "blur " << blur << ": " << n << " not read";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sheets, CodeMakerSearch,
    ::testing::Values(SearchCase{"search_12_3mm", 12, 3, false}, SearchCase{"search_12_5mm_hole", 12, 5, true},
                      SearchCase{"search_14_3mm_hole", 14, 3, true}, SearchCase{"search_14_5mm", 14, 5, false}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

} // namespace
