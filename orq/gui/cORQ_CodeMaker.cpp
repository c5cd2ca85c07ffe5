#include "cORQ_CodeMaker.h"

#include "detect/ZephCodeTables.h"

#include <log4cxx/logger.h>

#include <QCoreApplication>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QSaveFile>
#include <QTextCodec>
#include <QTextStream>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// The library's log (this library carries no core of its own: the sheet
// round trip links it beside the loaded library).
log4cxx::LoggerPtr codeMakerLogger()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("velmar.ORQ.CodeMaker");
    return logger;
}

QString num(double v, int decimals) { return QString::number(v, 'f', decimals); }

// Reads a leading decimal integer as scanf's %d does (blanks and a sign allowed).
bool leadingInt(const QString& line, int& value)
{
    int i = 0;
    while (i < line.size() && line[i].isSpace())
        ++i;
    int start = i;
    if (i < line.size() && (line[i] == QLatin1Char('+') || line[i] == QLatin1Char('-')))
        ++i;
    const int digits = i;
    while (i < line.size() && line[i] >= QLatin1Char('0') && line[i] <= QLatin1Char('9'))
        ++i;
    if (i == digits)
        return false;
    bool ok = false;
    const qlonglong v = line.mid(start, i - start).toLongLong(&ok);
    if (!ok || v < INT_MIN || v > INT_MAX)
        return false;
    value = int(v);
    return true;
}

} // namespace

cORQ_CodeMaker::cORQ_CodeMaker()
    : pLayout(std::make_unique<sORQ_CodeSheetLayout>()), pStyle(std::make_unique<sORQ_CodeTargetStyle>())
{
}

cORQ_CodeMaker::~cORQ_CodeMaker() = default;

QString cORQ_CodeMaker::BasePath(const QString& outputPath)
{
    // Only the file name's own suffix is cut: a period in a folder name
    // must not move the sheets into the parent folder.
    const int slash = std::max(outputPath.lastIndexOf(QLatin1Char('/')), outputPath.lastIndexOf(QLatin1Char('\\')));
    const int dot = outputPath.lastIndexOf(QLatin1Char('.'));
    if (dot > slash)
        return outputPath.left(dot);
    return outputPath;
}

QString cORQ_CodeMaker::EscapePostScript(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('(') || c == QLatin1Char(')') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            out += QLatin1Char(' ');  // a line break would split the PostScript line
        else
            out += c;
    }
    return out;
}

void cORQ_CodeMaker::ComputeTargetGeometry()
{
    sORQ_CodeTargetStyle& s = *pStyle;
    const double c = s.dPointSize * 0.5;
    const double g = s.dRetroGap;
    s.dDotRadius = c * s.dDotFactor - c * g;
    s.dRingInnerRadius = c * s.dRingInnerFactor + c * g;
    s.dRingOuterRadius = c * s.dRingOuterFactor - c * g;
    s.dLabelOffset = c * s.dLabelFactor;
}

void cORQ_CodeMaker::ComputeSheetLayout()
{
    sORQ_CodeSheetLayout& l = *pLayout;
    const double p = 2.0 * pStyle->dLabelOffset;
    auto fit = [p](double length) {
        if (!(p > 0) || !(length > 0) || !std::isfinite(length / p))
            return 0;
        return int(std::min(length / p, 1.0e6));
    };
    switch (l.iPaperFormat) {
    case eORQ_CodePaper_ZweckformJ8177:
        l.dPaperWidth = 210;
        l.dPaperHeight = 297;
        l.dLabelWidth = 99.1;
        l.dLabelHeight = 42.3;
        l.cTargetsPerLabel = QSize(fit(99.1), fit(42.3));
        l.dLeftBorder = 4.67;
        l.dTopBorder = 21.44;
        l.dLabelGapX = 2.54;
        l.dLabelGapY = 0;
        l.cLabelsPerPage = QSize(2, 6);
        break;
    case eORQ_CodePaper_Herma5056:
        l.dPaperWidth = 210;
        l.dPaperHeight = 297;
        l.dLabelWidth = 96.52;
        l.dLabelHeight = 42.3;
        l.cTargetsPerLabel = QSize(fit(96.52), fit(42.3));
        l.dLeftBorder = 8.48;
        l.dTopBorder = 21.5;
        l.dLabelGapX = 0;
        l.dLabelGapY = 0;
        l.cLabelsPerPage = QSize(2, 6);
        break;
    default: {
        const int cols = fit(l.dPaperWidth - 40);
        const int rows = fit(l.dPaperHeight - 40);
        l.cTargetsPerLabel = QSize(cols, rows);
        l.dLabelWidth = cols * p;
        l.dLabelHeight = rows * p;
        l.dLeftBorder = 20;
        l.dTopBorder = 20;
        l.dLabelGapX = 0;
        l.dLabelGapY = 0;
        l.cLabelsPerPage = QSize(1, 1);
        break;
    }
    }
}

void cORQ_CodeMaker::LoadPointNames()
{
    // An emptied names-file path means no names: names of an earlier run
    // must not appear on sheets of a file the user no longer names.
    mPointNames.clear();
    if (sImportFilePath.isEmpty())
        return;
    QFile file(sImportFilePath);
    // The run goes on without names, as before; the log the user reads
    // says why the sheets carry none.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const std::string why = file.errorString().toStdString();
        LOG4CXX_WARN(codeMakerLogger(), "Code maker: the names file "
                                            << sImportFilePath.toStdString() << " cannot be read (" << why
                                            << "): the sheets carry no names");
        return;
    }
    int undecoded = 0;
    mPointNames = ReadPointNames(file, &undecoded);
    if (undecoded > 0)
        LOG4CXX_WARN(codeMakerLogger(), "Code maker: line "
                                            << undecoded << " of the names file " << sImportFilePath.toStdString()
                                            << " holds bytes that are not "
                                            << QTextCodec::codecForLocale()->name().toStdString()
                                            << " text (saved in another encoding?): its names show replacement "
                                               "characters");
}

std::map<int, QString> cORQ_CodeMaker::ReadPointNames(QIODevice& device, int* undecodedLine)
{
    std::map<int, QString> names;
    // Read as bytes: a device's text mode drops every CR byte, which joins
    // the lines of a file of lone CRs and breaks UTF-16. A byte order mark
    // (UTF-8 or UTF-16, as spreadsheets save "Unicode text") then picks the
    // encoding, else the locale's.
    const bool textMode = device.isTextModeEnabled();
    device.setTextModeEnabled(false);
    const QByteArray bytes = device.readAll();
    device.setTextModeEnabled(textMode);
    QTextCodec* codec = QTextCodec::codecForUtfText(bytes, QTextCodec::codecForLocale());
    QTextCodec::ConverterState state;
    const QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    if (undecodedLine)
        *undecodedLine = 0;
    int lineNumber = 0;
    // LF, CRLF and a lone CR (old Mac editors) each end a line: a file of
    // lone CRs is no single line whose first number takes every name.
    for (int from = 0; from < text.size();) {
        int end = from;
        while (end < text.size() && text[end] != QLatin1Char('\n') && text[end] != QLatin1Char('\r'))
            ++end;
        const QString line = text.mid(from, end - from);
        const bool crlf = end + 1 < text.size() && text[end] == QLatin1Char('\r') && text[end + 1] == QLatin1Char('\n');
        from = end + (crlf ? 2 : 1);
        ++lineNumber;
        if (undecodedLine && !*undecodedLine && state.invalidChars > 0 && line.contains(QChar::ReplacementCharacter))
            *undecodedLine = lineNumber;
        int number = 0;
        if (!leadingInt(line, number))
            continue;
        const int tab = line.indexOf(QLatin1Char('\t'));
        names.emplace(number, tab >= 0 ? line.mid(tab + 1) : line);
    }
    return names;
}

void cORQ_CodeMaker::Prepare()
{
    ComputeTargetGeometry();
    ComputeSheetLayout();
    LoadPointNames();
}

double cORQ_CodeMaker::CellWidth() const
{
    return pLayout->dLabelWidth / pLayout->cTargetsPerLabel.width();
}

double cORQ_CodeMaker::CellHeight() const
{
    return pLayout->dLabelHeight / pLayout->cTargetsPerLabel.height();
}

void cORQ_CodeMaker::Warn(const QString& text) const
{
    QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("cORQ_CodeMaker", "ORQ Crest - CodeMaker"), text,
                    QMessageBox::Ok);
    box.exec();
}

int cORQ_CodeMaker::CreateTargets()
{
    Prepare();

    // Refuse runs that cannot finish or would print wrong codes before any
    // file is touched.
    const sORQ_CodeSheetLayout& l = *pLayout;
    if (l.cTargetsPerLabel.width() < 1 || l.cTargetsPerLabel.height() < 1 || l.cLabelsPerPage.width() < 1 ||
        l.cLabelsPerPage.height() < 1) {
        Warn(QCoreApplication::translate("cORQ_CodeMaker", "No target fits on the page with the chosen point size and paper format."));
        return eResult_NothingFits;
    }
    const int bits = pStyle->iBitCount;
    const int last = std::max(iStartNumber, iStopNumber);
    if (!zeph::codes::IsKnownKind(bits) || iStartNumber < 1 || last > zeph::codes::KnownSize(bits)) {
        Warn(QCoreApplication::translate("cORQ_CodeMaker", "Coded targets of this kind exist only for the numbers 1 to %1.")
                 .arg(zeph::codes::KnownSize(bits)));
        return eResult_NoCode;
    }

    if (!OpenFirstFile()) {
        Warn(QCoreApplication::translate("cORQ_CodeMaker", "The creation of the PS - File failed!"));
        return eResult_FirstFileFailed;
    }
    lWrittenFiles.clear();
    sPageFailure.clear();
    iPageCount = 0;
    iCurrentNumber = iStartNumber;
    bContinue = true;
    bPageFailed = false;
    do {
        if (!StartPageFile()) {
            // The page cannot be written; the numbers still advance, so the
            // run ends, but the user is told rather than shown success.
            bPageFailed = true;
        }
        WritePage(bits);
    } while (bContinue);
    if (pStream)
        Line(QStringLiteral("showpage"));
    if (!CloseFile())
        bPageFailed = true;
    if (bPageFailed) {
        Warn(QCoreApplication::translate("cORQ_CodeMaker", "Not every page of the coded targets could be written.") +
             (sPageFailure.isEmpty() ? QString() : QStringLiteral("\n\n") + sPageFailure));
        return eResult_PageFileFailed;
    }
    return eResult_Done;
}

bool cORQ_CodeMaker::OpenFirstFile()
{
    // Whether the first page can be written, leaving an earlier one as it is.
    QSaveFile probe(BasePath(sOutputFilePath) + QStringLiteral(".ps"));
    if (sOutputFilePath.isEmpty() || !probe.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    probe.cancelWriting();
    probe.commit();
    return true;
}

bool cORQ_CodeMaker::StartPageFile()
{
    if (pStream) {
        Line(QStringLiteral("showpage"));
        if (!CloseFile())
            bPageFailed = true;
    }
    const QString base = BasePath(sOutputFilePath);
    const QString name = iPageCount == 0 ? QStringLiteral("%1.ps").arg(base)
                                         : QStringLiteral("%1_%2.ps").arg(base).arg(iPageCount);
    ++iPageCount;
    pFile = std::make_unique<QSaveFile>(name);
    if (!pFile->open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (sPageFailure.isEmpty())
            sPageFailure = QDir::toNativeSeparators(name) + QStringLiteral(": ") + pFile->errorString();
        pFile.reset();
        return false;
    }
    aPage.clear();
    pStream = std::make_unique<QTextStream>(&aPage, QIODevice::WriteOnly);
    // Latin-1: the header re-encodes the font for the German letters at
    // their Latin-1 positions.
    pStream->setCodec(QTextCodec::codecForName("ISO-8859-1"));
    WriteHeader();
    WriteBackground();
    WriteBorderCrosses();
    return true;
}

bool cORQ_CodeMaker::CloseFile()
{
    bool ok = true;
    if (pStream) {
        pStream->flush();
        ok = pStream->status() == QTextStream::Ok;
        pStream.reset();
    }
    if (pFile) {
        // The page in one write, so that a failure's errno is the system's
        // reason (a full disk); the device keeps none of its own.
        QString reason;
        if (ok) {
            errno = 0;
            ok = pFile->write(aPage) == aPage.size() && pFile->flush();
            if (!ok)
                reason = errno != 0 ? QString::fromLocal8Bit(std::strerror(errno)) : pFile->errorString();
        }
        if (!ok)
            pFile->cancelWriting();
        // Renames the page over its file; after a failed write it only
        // takes the temporary file away.
        errno = 0;
        const bool committed = pFile->commit();
        if (ok && !committed)
            reason = errno != 0 ? QString::fromLocal8Bit(std::strerror(errno)) : pFile->errorString();
        ok = ok && committed;
        if (ok)
            lWrittenFiles.append(pFile->fileName());
        else if (sPageFailure.isEmpty())
            sPageFailure = QDir::toNativeSeparators(pFile->fileName()) + QStringLiteral(": ") + reason;
        pFile.reset();
    }
    aPage.clear();
    return ok;
}

void cORQ_CodeMaker::Line(const QString& text)
{
    if (pStream)
        *pStream << text << '\n';
}

void cORQ_CodeMaker::WriteHeader()
{
    if (!pStream)
        return;
    const sORQ_CodeSheetLayout& l = *pLayout;
    Line(QStringLiteral("%!PS-Adobe-2.0 EPSF-2.0"));
    Line(QStringLiteral("%%BoundingBox: 0 0 %1 %2")
             .arg(int(std::ceil(l.dPaperWidth / 0.353)))
             .arg(int(std::ceil(l.dPaperHeight / 0.353))));
    Line(QStringLiteral("%%Page: 1 1"));
    Line(QStringLiteral("%%Creator: Corvane Velmar Trelvik GmbH"));
    Line(QStringLiteral("%%Title: Coded Targets "));
    static const char* const procedure[] = {
        "/activate", "{ /newvek exch def", "/newname exch def", "/oldname exch def", "oldname findfont", "",
        "dup", "", "length dict", "/newfont exch def", "{ 1 index", "/FID ne", "{ newfont 3 1 roll put }",
        "{ pop pop } ifelse", "} forall", "newfont /Encoding", "newvek put", "newname newfont", "definefont",
        "pop", "} def", "",
        "/NEWVEK 256 array def", "/Helvetica-Narrow findfont", "/Encoding get NEWVEK copy NEWVEK",
        "dup 8#304 /Adieresis put", "dup 8#326 /Odieresis put", "dup 8#334 /Udieresis put",
        "dup 8#344 /adieresis put", "dup 8#366 /odieresis put", "dup 8#374 /udieresis put",
        "8#337 /germandbls put", "",
        "/Arial /MYArial NEWVEK activate",
    };
    for (const char* line : procedure)
        Line(QLatin1String(line));
}

void cORQ_CodeMaker::WriteBackground()
{
    if (!pStream)
        return;
    const sORQ_CodeSheetLayout& l = *pLayout;
    Line(QStringLiteral("%Draw Background"));
    Line(QStringLiteral("72 25.4 div dup scale"));
    Line(QStringLiteral("0 %1 translate").arg(num(l.dPaperHeight, 6)));
    Line(QStringLiteral("1 -1 scale"));
    if (pStyle->bInverse)
        return;
    Line(QStringLiteral("0 setgray"));
    for (int i = 0; i < l.cLabelsPerPage.height(); ++i)
        for (int j = 0; j < l.cLabelsPerPage.width(); ++j) {
            const double left = dPrinterBorderX + l.dLeftBorder + j * (l.dLabelWidth + l.dLabelGapX);
            const double top = dPrinterBorderY + l.dTopBorder + i * (l.dLabelHeight + l.dLabelGapY);
            Line(QStringLiteral("%1 %2 %3 %4 rectfill")
                     .arg(num(left, 2), num(top, 2), num(l.dLabelWidth, 2), num(l.dLabelHeight, 2)));
        }
}

void cORQ_CodeMaker::WriteBorderCrosses()
{
    if (!pStream)
        return;
    const sORQ_CodeSheetLayout& l = *pLayout;
    Line(QStringLiteral("%Draw Border Crosses"));
    Line(QStringLiteral("0.01 setlinewidth"));
    Line(QStringLiteral("0 setlinecap"));
    Line(QStringLiteral("0 setlinejoin"));
    Line(pStyle->bInverse ? QStringLiteral("0 setgray") : QStringLiteral("1 setgray"));
    Line(QStringLiteral("[ ] 0 setdash"));
    Line(QStringLiteral("3 setmiterlimit"));
    Line(QStringLiteral("/n %1 def").arg(num(CellHeight(), 2)));
    Line(QStringLiteral("/m %1 def").arg(num(CellWidth(), 2)));
    for (int i = 0; i < l.cLabelsPerPage.height(); ++i)
        for (int j = 0; j < l.cLabelsPerPage.width(); ++j) {
            const double left = dPrinterBorderX + l.dLeftBorder + j * (l.dLabelWidth + l.dLabelGapX);
            const double top = dPrinterBorderY + l.dTopBorder + i * (l.dLabelHeight + l.dLabelGapY);
            Line(QStringLiteral("newpath"));
            Line(QStringLiteral("%1 n %2{/x exch def %3 m %4 {x moveto  5.0 0 rlineto -2.50 2.50 rmoveto 0 -5.00 rlineto} for} for")
                     .arg(num(top, 2), num(top + l.dLabelHeight, 2), num(left - 2.5, 2), num(left + l.dLabelWidth, 2)));
            Line(QStringLiteral("closepath"));
            Line(QStringLiteral("stroke"));
        }
}

void cORQ_CodeMaker::WritePage(int bitCount)
{
    const sORQ_CodeSheetLayout& l = *pLayout;
    for (int i = 0; i < l.cLabelsPerPage.height() && bContinue; ++i)
        for (int j = 0; j < l.cLabelsPerPage.width() && bContinue; ++j) {
            const double x0 = dPrinterBorderX + l.dLeftBorder + j * (l.dLabelWidth + l.dLabelGapX) + CellWidth() / 2;
            const double y0 = dPrinterBorderY + l.dTopBorder + i * (l.dLabelHeight + l.dLabelGapY) + CellHeight() / 2;
            WriteLabel(x0, y0, bitCount);
        }
}

void cORQ_CodeMaker::WriteLabel(double x0, double y0, int bitCount)
{
    const sORQ_CodeSheetLayout& l = *pLayout;
    const double s = 360.0 / bitCount;
    for (int k = 0; k < l.cTargetsPerLabel.height(); ++k)
        for (int c = 0; c < l.cTargetsPerLabel.width(); ++c) {
            const double x = x0 + c * CellWidth();
            const double y = y0 + k * CellHeight();
            int flags[33];
            GetCodeBits(iCurrentNumber, bitCount, flags);
            for (int a = 0; a < bitCount; ++a) {
                if (!flags[a])
                    continue;
                int b = a;
                while (b + 1 < bitCount && flags[b + 1])
                    ++b;
                WriteCodeSegment(x, y, (bitCount - 1 - b) * s, (bitCount - a) * s);
                a = b;
            }
            WriteCodeDot(x, y);
            PrepareTexts();
            WriteTexts(x, y);
            ++iCurrentNumber;
            if (iCurrentNumber > iStopNumber) {
                bContinue = false;
                return;
            }
        }
}

void cORQ_CodeMaker::GetCodeBits(int number, int bitCount, int* flags) const
{
    for (int i = 0; i < 33; ++i)
        flags[i] = 0;
    const int32_t word = zeph::codes::CodeWord(bitCount, number);
    if (word < 0 || bitCount < 1 || bitCount > 32)
        return;
    for (int i = 0; i < bitCount; ++i)
        flags[i] = (uint32_t(word) >> i) & 1u;
}

void cORQ_CodeMaker::WriteCodeSegment(double x, double y, double startAngle, double endAngle)
{
    if (!pStream)
        return;
    const double delta = pStyle->dRetroGap * (360.0 / pStyle->iBitCount);
    Line(QStringLiteral("%Draw Code Segments"));
    Line(QStringLiteral("newpath"));
    Line(QStringLiteral("%1 %2 %3 %4 %5 arc")
             .arg(num(x, 1), num(y, 1), num(pStyle->dRingOuterRadius, 2), num(startAngle + delta, 1), num(endAngle - delta, 1)));
    Line(QStringLiteral("%1 %2 %3 %4 %5 arcn")
             .arg(num(x, 1), num(y, 1), num(pStyle->dRingInnerRadius, 2), num(endAngle - delta, 1), num(startAngle + delta, 1)));
    Line(QStringLiteral("closepath"));
    Line(QStringLiteral("fill"));
}

void cORQ_CodeMaker::WriteCodeDot(double x, double y)
{
    if (!pStream)
        return;
    Line(QStringLiteral("%Draw Code Dodt"));
    Line(QStringLiteral("%1 %2 %3 0 360 arc").arg(num(x, 1), num(y, 1), num(pStyle->dDotRadius, 2)));
    if (pStyle->bCenterPoint) {
        Line(QStringLiteral("%1 %2 %3 360 0 arcn").arg(num(x, 1), num(y, 1), num(pStyle->dCenterSize * 0.5, 2)));
        Line(QStringLiteral("fill"));
        Line(QStringLiteral("closepath"));
    } else {
        Line(QStringLiteral("fill"));
    }
}

QString cORQ_CodeMaker::ReplacePlaceholders(const QString& text) const
{
    // Three passes; a value inserted by one pass is not scanned again by it.
    auto pass = [](const QString& in, const QString& key, const QString& value) {
        QString out;
        int from = 0;
        for (int at = in.indexOf(key, from, Qt::CaseSensitive); at >= 0; at = in.indexOf(key, from, Qt::CaseSensitive)) {
            out += in.midRef(from, at - from);
            out += value;
            from = at + key.size();
        }
        out += in.midRef(from);
        return out;
    };
    const auto it = mPointNames.find(iCurrentNumber);
    // "$NUMBER" is the English spelling of "$NUMMER", which stored texts use.
    QString out = pass(text, QStringLiteral("$NUMMER"), QString::number(iCurrentNumber));
    out = pass(out, QStringLiteral("$NUMBER"), QString::number(iCurrentNumber));
    out = pass(out, QStringLiteral("$NAME"), it == mPointNames.end() ? QString() : it->second);
    out = pass(out, QStringLiteral("$BITCODE"), QString::number(pStyle->iBitCount));
    return out;
}

void cORQ_CodeMaker::PrepareTexts()
{
    sPreparedUpperRight = ReplacePlaceholders(pStyle->sTextUpperRight);
    sPreparedLowerRight = ReplacePlaceholders(pStyle->sTextLowerRight);
    sPreparedLowerLeft = ReplacePlaceholders(pStyle->sTextLowerLeft);
}

void cORQ_CodeMaker::WriteTexts(double x, double y)
{
    if (!pStream)
        return;
    const double d = 2.0 * pStyle->dDotRadius;
    const double L = pStyle->dLabelOffset;
    double e = 4.5;
    if (d <= 1.000001)
        e = 0;
    else if (d <= 3.000001)
        e = 0.77;
    else if (d <= 7.000001)
        e = 1.5;
    else if (d <= 10.000001)
        e = 2.5;
    else if (d <= 20.000001)
        e = 3.5;
    const double h = e / 2;
    if (d <= 3.000001)
        sPreparedLowerRight = QStringLiteral("VLM");

    const QString lowerLeft = EscapePostScript(sPreparedLowerLeft);
    const QString lowerRight = EscapePostScript(sPreparedLowerRight);
    const QString upperRight = EscapePostScript(sPreparedUpperRight);
    const QString lowerRightLine = QStringLiteral("(%1) stringwidth exch %2 exch sub %3 moveto (%4) show")
                                       .arg(lowerRight, num(x + L - h, 2), num(-(y + L - h), 2), lowerRight);

    Line(QStringLiteral("%Draw Text Left Button"));
    Line(QStringLiteral("/MYArial findfont %1 scalefont setfont").arg(num(e, 2)));
    Line(QStringLiteral("1 -1 scale"));
    Line(QStringLiteral("%1 %2 moveto (%3) show").arg(num(x - L + h, 2), num(-(y + L - h), 2), lowerLeft));
    Line(QStringLiteral("%Draw Text Right Button"));
    if (d >= 5)
        Line(lowerRightLine);
    if (d > 2.000001)
        Line(QStringLiteral("(%1) stringwidth %2 add -1 mul exch %3 exch sub exch moveto (%4) show")
                 .arg(upperRight, num(y - L + e, 2), num(x + L - h, 2), upperRight));
    else
        Line(lowerRightLine);
    Line(QStringLiteral("1 -1 scale"));
}
