#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

class QSaveFile;
class QIODevice;
class QTextStream;

// How one coded target looks. Lengths in millimetres.
struct sORQ_CodeTargetStyle {
    bool bInverse = false;          // black targets on white paper
    bool bCenterPoint = false;      // the dot gets a centre hole
    double dCenterSize = 0.5;       // diameter of the centre hole
    double dRetroGap = 0.1;         // gap factor of retro-reflective targets
    double dDotFactor = 1.0;
    double dRingInnerFactor = 2.0;
    double dRingOuterFactor = 3.0;
    double dLabelFactor = 4.0;
    double dDotRadius = 10;         // computed
    double dRingInnerRadius = 20;   // computed
    double dRingOuterRadius = 30;   // computed
    double dLabelOffset = 40;       // computed; the target pitch is twice this
    QString sTextUpperRight;
    QString sTextLowerRight;
    QString sTextLowerLeft;
    int iBitCount = 0;              // 12, 14 or 20 segments
    double dPointSize = 20.0;       // dot diameter before the retro gap
};

enum eORQ_CodePaperFormat {
    eORQ_CodePaper_DinA4 = 0,
    eORQ_CodePaper_DinA3 = 1,
    eORQ_CodePaper_ZweckformJ8177 = 2,
    eORQ_CodePaper_Herma5056 = 3,
    eORQ_CodePaper_UserDefined = 4,
};

// Where the targets go on a page: a grid of labels, each a grid of cells.
struct sORQ_CodeSheetLayout {
    double dPaperWidth = 210;
    double dPaperHeight = 297;
    double dLeftBorder = 20;
    double dTopBorder = 20;
    int iPaperFormat = eORQ_CodePaper_DinA4;
    double dLabelWidth = 170;
    double dLabelHeight = 257;
    QSize cTargetsPerLabel{1, 1};   // columns, rows
    double dLabelGapX = 0;
    double dLabelGapY = 0;
    QSize cLabelsPerPage{1, 1};     // columns, rows
};

// Writes printable sheets of coded targets as Encapsulated PostScript, one
// file per page, numbered consecutively from the start to the stop number.
class cORQ_CodeMaker {
public:
    // Results of CreateTargets.
    enum eResult {
        eResult_Done = 0,
        eResult_FirstFileFailed = 1,  // nothing written
        eResult_NothingFits = 2,      // no target cell fits on a label; nothing written
        eResult_NoCode = 3,           // a number of the range has no code; nothing written
        eResult_PageFileFailed = 4,   // a later page could not be written; earlier pages are complete
    };

    cORQ_CodeMaker();
    ~cORQ_CodeMaker();
    cORQ_CodeMaker(const cORQ_CodeMaker&) = delete;
    cORQ_CodeMaker& operator=(const cORQ_CodeMaker&) = delete;

    // Writes the sheets; warns the user itself on failure.
    int CreateTargets();
    // Target geometry, sheet layout and point names of the current options.
    void Prepare();

    // Options, written directly by the coded-target page.
    QString sImportFilePath;
    QString sOutputFilePath;
    int iStartNumber = 0;
    int iStopNumber = 0;
    double dPrinterBorderX = 0;
    double dPrinterBorderY = 0;

    sORQ_CodeTargetStyle& Style() { return *pStyle; }
    const sORQ_CodeTargetStyle& Style() const { return *pStyle; }
    sORQ_CodeSheetLayout& Layout() { return *pLayout; }
    const sORQ_CodeSheetLayout& Layout() const { return *pLayout; }
    const std::map<int, QString>& PointNames() const { return mPointNames; }
    int PageCount() const { return iPageCount; }
    // The page files the last run wrote whole, in page order.
    const QStringList& WrittenFiles() const { return lWrittenFiles; }

    // Bases of the page files: "<base>.ps", "<base>_1.ps", ...
    static QString BasePath(const QString& outputPath);
    // Point names of a names file: a line counts when it begins with a
    // decimal number; the name is the rest after the first tab, or the whole
    // line. The first line of a number wins. Lines end at LF, CRLF or a
    // lone CR; a byte order mark gives the encoding, else the locale's.
    // *undecodedLine (when given) is the first line holding bytes the
    // encoding does not read, 0 when there is none.
    static std::map<int, QString> ReadPointNames(QIODevice& device, int* undecodedLine = nullptr);
    // A text as a PostScript string literal body: "(", ")" and "\" escaped.
    static QString EscapePostScript(const QString& text);

private:
    void ComputeTargetGeometry();
    void ComputeSheetLayout();
    void LoadPointNames();
    bool OpenFirstFile();
    bool StartPageFile();
    void WriteHeader();
    void WriteBackground();
    void WriteBorderCrosses();
    void WritePage(int bitCount);
    void WriteLabel(double x0, double y0, int bitCount);
    void GetCodeBits(int number, int bitCount, int* flags) const;
    void WriteCodeSegment(double x, double y, double startAngle, double endAngle);
    void WriteCodeDot(double x, double y);
    void PrepareTexts();
    QString ReplacePlaceholders(const QString& text) const;
    void WriteTexts(double x, double y);
    bool CloseFile();
    void Warn(const QString& text) const;
    void Line(const QString& text);

    double CellWidth() const;
    double CellHeight() const;

    QStringList lWrittenFiles;
    QString sPreparedUpperRight;
    QString sPreparedLowerRight;
    QString sPreparedLowerLeft;
    int iCurrentNumber = 0;
    int iPageCount = 0;
    std::map<int, QString> mPointNames;
    std::unique_ptr<sORQ_CodeSheetLayout> pLayout;
    std::unique_ptr<sORQ_CodeTargetStyle> pStyle;
    bool bContinue = false;
    bool bPageFailed = false;
    // Each page goes to a temporary file beside its own, renamed over it
    // only when the page was written whole: a full disk leaves the earlier
    // sheet as it was.
    std::unique_ptr<QSaveFile> pFile;
    QByteArray aPage;     // the page as it is made, written to pFile at its end
    QString sPageFailure; // the first page file that could not be written, and why
    std::unique_ptr<QTextStream> pStream;
};
