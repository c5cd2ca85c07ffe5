#include "cORQ_WgCodeMaker.h"

#include "ORQ_Settings.h"
#include "cORQ_DlgBase.h"
#include "detect/ZephCodeTables.h"
#include "cORQ_StyledControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleValidator>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

QVariant setting(const QString& key, const QVariant& defaultValue = QVariant())
{
    return ORQ_Settings().value(QStringLiteral("CodeMaker/") + key, defaultValue);
}

void store(const QString& key, const QVariant& value)
{
    cORQ_DlgBase::WriteSetting(ORQ_Settings(), QStringLiteral("CodeMaker/") + key, value);
}

// The toolkit's text-to-number conversion: period as decimal separator,
// anything unreadable gives 0.
double toDouble(const QString& text) { return text.toDouble(); }
int toInt(const QString& text) { return text.toInt(); }

QString oneDecimal(double v) { return QString::number(v, 'f', 1); }

QFrame* separator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("Separator"));
    line->setFrameShape(QFrame::HLine);
    return line;
}

QDoubleValidator* decimals(double low, double high, QObject* parent)
{
    auto* v = new QDoubleValidator(low, high, 1, parent);
    v->setLocale(QLocale::c());
    v->setNotation(QDoubleValidator::StandardNotation);
    return v;
}

// The page's scroll area asks for room for all of its settings, so that the
// page shows them whole at the size it opens with; it scrolls only when
// made smaller than that.
class cORQ_CodeMakerScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override
    {
        QSize hint = QScrollArea::sizeHint();
        if (const QWidget* content = widget()) {
            const int frame = 2 * frameWidth();
            hint = hint.expandedTo(content->sizeHint() +
                                   QSize(frame + verticalScrollBar()->sizeHint().width(), frame));
        }
        return hint;
    }
};

// Makes the page's labels, fields and boxes in its scroll content.
struct cORQ_CodeMakerControls {
    QWidget* content;
    int depth;

    QLabel* label(QGridLayout* g, const QString& text, int row, int col, bool right = false, int span = 1) const
    {
        auto* l = new QLabel(text, content);
        if (right)
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        g->addWidget(l, row, col, 1, span);
        return l;
    }
    QLineEdit* edit() const
    {
        auto* e = new QLineEdit(content);
        e->setProperty("depth", depth);
        return e;
    }
    QCheckBox* check(const QString& text) const
    {
        auto* c = new QCheckBox(text, content);
        c->setProperty("depth", depth);
        return c;
    }
};

struct Kind { const char* text; int bits; double dot, label; };

} // namespace

cORQ_WgCodeMaker::cORQ_WgCodeMaker(int depth, bool showOkButton, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    auto* page = new QVBoxLayout(this);
    auto* title = new QLabel(tr("CodeMaker"), this);
    title->setObjectName(QStringLiteral("Header1"));
    page->addWidget(title);

    auto* scroll = new cORQ_CodeMakerScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("ScrollContent"));
    content->setProperty("depth", depth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    BuildSettingsSection(content, column, depth);
    cORQ_PushButton* importButton = BuildInscriptionsSection(content, column, depth);
    column->addWidget(separator(content));
    // Room below the last row, so that no frame or scroll bar cuts it.
    column->addSpacing(page->spacing() > 0 ? page->spacing() : 6);
    column->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));
    scroll->setWidget(content);
    page->addWidget(scroll);
    cORQ_PushButton* createButton = BuildButtonRow(page, depth, showOkButton);
    ConnectControls(importButton, createButton);
    RestoreSettings();
}

void cORQ_WgCodeMaker::BuildSettingsSection(QWidget* content, QVBoxLayout* column, int depth)
{
    auto* settingsHeader = new QLabel(tr("Settings"), content);
    settingsHeader->setObjectName(QStringLiteral("Header3"));
    column->addWidget(settingsHeader);
    column->addWidget(separator(content));
    auto* grid = new QGridLayout();
    BuildTargetRows(grid, content, depth);
    BuildPaperRows(grid, content, depth);
    column->addLayout(grid);
}

// Code kind, number range, point and centre sizes.
void cORQ_WgCodeMaker::BuildTargetRows(QGridLayout* grid, QWidget* content, int depth)
{
    const cORQ_CodeMakerControls make{content, depth};
    make.label(grid, tr("Bitcode of targets:"), 1, 1);
    pComboBitCode = new QComboBox(content);
    pComboBitCode->setProperty("depth", depth);
    pComboBitCode->addItem(tr("12 - Bit (2 - 147)"), 0);
    pComboBitCode->addItem(tr("14 - Bit (2 - 516)"), 1);
    // Codes of the 20-segment kind are known exactly only up to 650.
    pComboBitCode->addItem(tr("20 - Bit (2 - %1)").arg(zeph::codes::MaxUsableNumber(20)), 2);
    grid->addWidget(pComboBitCode, 1, 2, 1, 3);

    make.label(grid, tr("Specify target range:"), 2, 1);
    pChkRange = make.check(QString());
    grid->addWidget(pChkRange, 2, 2);
    make.label(grid, tr("From:"), 2, 3);
    pEditFrom = make.edit();
    pEditFrom->setEnabled(false);
    grid->addWidget(pEditFrom, 2, 4);
    make.label(grid, tr("to:"), 2, 5, true);
    pEditTo = make.edit();
    pEditTo->setEnabled(false);
    grid->addWidget(pEditTo, 2, 6);

    make.label(grid, tr("Point size [mm]:"), 3, 1);
    pEditPointSize = make.edit();
    pEditPointSize->setValidator(decimals(0.5, 100, pEditPointSize));
    grid->addWidget(pEditPointSize, 3, 2, 1, 3);

    QLabel* centerLabel = make.label(grid, tr("Center point size [mm]:"), 4, 1, true);
    centerLabel->setProperty("depth", depth);
    pChkCenter = make.check(QString());
    grid->addWidget(pChkCenter, 4, 2);
    pEditCenterSize = make.edit();
    pEditCenterSize->setValidator(decimals(0.05, 15, pEditCenterSize));
    pEditCenterSize->setEnabled(false);
    grid->addWidget(pEditCenterSize, 4, 3, 1, 2);
}

// Paper format and size, printer border, inverse and retro targets.
void cORQ_WgCodeMaker::BuildPaperRows(QGridLayout* grid, QWidget* content, int depth)
{
    const cORQ_CodeMakerControls make{content, depth};
    make.label(grid, tr("Paper format:"), 5, 1);
    pComboPaper = new QComboBox(content);
    pComboPaper->setProperty("depth", depth);
    pComboPaper->addItem(tr("DIN A4 (210 x 297 mm)"), 0);
    pComboPaper->addItem(tr("DIN A3 (420 x 297 mm)"), 1);
    pComboPaper->addItem(tr("Zweckform J8177 (99,1 x 42,3 mm)"), 2);
    pComboPaper->addItem(tr("Herma 5056 (96,5 x 42,3 mm)"), 3);
    pComboPaper->addItem(tr("user defined"), 4);
    grid->addWidget(pComboPaper, 5, 2, 1, 3);

    make.label(grid, tr("Paper size [mm]:"), 6, 1);
    make.label(grid, tr("Width:"), 6, 2, false, 2)->setEnabled(false);
    pEditPaperW = make.edit();
    pEditPaperW->setValidator(decimals(0, 999999.9, pEditPaperW));
    grid->addWidget(pEditPaperW, 6, 4);
    make.label(grid, tr("Height:"), 6, 5, true)->setEnabled(false);
    pEditPaperH = make.edit();
    pEditPaperH->setValidator(decimals(0, 999999.9, pEditPaperH));
    grid->addWidget(pEditPaperH, 6, 6);

    make.label(grid, tr("Printer Border [mm]:"), 7, 1);
    make.label(grid, tr("Width:"), 7, 2);
    pEditBorderW = make.edit();
    pEditBorderW->setValidator(decimals(0, 999999.9, pEditBorderW));
    grid->addWidget(pEditBorderW, 7, 4);
    make.label(grid, tr("Height:"), 7, 5, true);
    pEditBorderH = make.edit();
    pEditBorderH->setValidator(decimals(0, 999999.9, pEditBorderH));
    grid->addWidget(pEditBorderH, 7, 6);

    pChkInverse = make.check(tr("Inverse targets"));
    grid->addWidget(pChkInverse, 8, 2, 1, 3);
    pChkRetro = make.check(tr("Create retro targets"));
    grid->addWidget(pChkRetro, 8, 5, 1, 2);
}

cORQ_PushButton* cORQ_WgCodeMaker::BuildInscriptionsSection(QWidget* content, QVBoxLayout* column, int depth)
{
    const cORQ_CodeMakerControls make{content, depth};
    auto* inscriptionsHeader = new QLabel(tr("Inscriptions"), content);
    inscriptionsHeader->setObjectName(QStringLiteral("Header3"));
    column->addWidget(inscriptionsHeader);
    column->addWidget(separator(content));
    auto* texts = new QGridLayout();
    auto addTextLabel = [&](const QString& t, int row) { make.label(texts, t, row, 1); };
    addTextLabel(tr("Import names from file:"), 1);
    pEditImportFile = make.edit();
    texts->addWidget(pEditImportFile, 1, 2, 1, 8);
    auto* importButton = new cORQ_PushButton(QStringLiteral("SelectDir"), true, depth, content);
    texts->addWidget(importButton, 1, 10);
    addTextLabel(tr("Text upper right:"), 2);
    pEditUpperRight = make.edit();
    texts->addWidget(pEditUpperRight, 2, 2, 1, 8);
    addTextLabel(tr("Text lower left:"), 3);
    pEditLowerLeft = make.edit();
    texts->addWidget(pEditLowerLeft, 3, 2, 1, 8);
    addTextLabel(tr("Text lower right:"), 4);
    pEditLowerRight = make.edit();
    pEditLowerRight->setReadOnly(true);
    pEditLowerRight->setText(QStringLiteral("Velmar"));
    texts->addWidget(pEditLowerRight, 4, 2, 1, 8);
    const QString placeholders =
        tr("$NUMBER: the target's number; $NAME: its name from the names file; $BITCODE: the ring's segment count");
    pEditUpperRight->setToolTip(placeholders);
    pEditLowerLeft->setToolTip(placeholders);
    column->addLayout(texts);
    return importButton;
}

cORQ_PushButton* cORQ_WgCodeMaker::BuildButtonRow(QVBoxLayout* page, int depth, bool showOkButton)
{
    // The create button stays in sight below the scroll area, however small
    // the page is.
    auto* bottom = new QHBoxLayout();
    auto* createButton = new cORQ_PushButton(QStringLiteral("FileExport"), false, depth, this);
    createButton->setObjectName(QStringLiteral("CreateTargets"));
    createButton->setText(tr("Create targets"));
    createButton->setToolTip(tr("Write the coded-target sheets as PostScript files"));
    bottom->addWidget(createButton);
    bottom->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    if (showOkButton) {
        auto* ok = new cORQ_PushButton(QStringLiteral("OK"), false, depth, this);
        ok->setToolTip(tr("Close the dialog"));
        bottom->addWidget(ok);
        connect(ok, SIGNAL(clicked()), this, SIGNAL(CloseDialog()));
    }
    page->addLayout(bottom);
    return createButton;
}

void cORQ_WgCodeMaker::ConnectControls(cORQ_PushButton* importButton, cORQ_PushButton* createButton)
{
    connect(pComboBitCode, SIGNAL(currentIndexChanged(int)), this, SLOT(OnBitcodeChanged(int)));
    connect(pChkRange, SIGNAL(stateChanged(int)), this, SLOT(OnAllTargetsClicked(int)));
    connect(pEditFrom, SIGNAL(textChanged(QString)), this, SLOT(OnTargetRangeFromChanged(QString)));
    connect(pEditTo, SIGNAL(textChanged(QString)), this, SLOT(OnTargetRangeToChanged(QString)));
    connect(pEditPointSize, SIGNAL(textChanged(QString)), this, SLOT(OnPointSizeChanged(QString)));
    connect(pChkCenter, SIGNAL(stateChanged(int)), this, SLOT(OnChkCenterPointClicked(int)));
    connect(pEditCenterSize, SIGNAL(textChanged(QString)), this, SLOT(OnCenterSizeChanged(QString)));
    connect(pComboPaper, SIGNAL(currentIndexChanged(int)), this, SLOT(OnPaperFormatChanged(int)));
    connect(pEditPaperW, SIGNAL(textChanged(QString)), this, SLOT(OnPaperSizeWChanged(QString)));
    connect(pEditPaperH, SIGNAL(textChanged(QString)), this, SLOT(OnPaperSizeHChanged(QString)));
    connect(pEditBorderW, SIGNAL(textChanged(QString)), this, SLOT(OnPrinterBorderWChanged(QString)));
    connect(pEditBorderH, SIGNAL(textChanged(QString)), this, SLOT(OnPrinterBorderHChanged(QString)));
    connect(pChkInverse, SIGNAL(stateChanged(int)), this, SLOT(OnChkInversTargetsClicked(int)));
    connect(pChkRetro, SIGNAL(stateChanged(int)), this, SLOT(OnChkRetroTargetClicked(int)));
    connect(pEditImportFile, SIGNAL(textChanged(QString)), this, SLOT(OnImportFileChanged(QString)));
    connect(importButton, SIGNAL(clicked()), this, SLOT(OnBtnImportFromFileClicked()));
    connect(pEditUpperRight, SIGNAL(textChanged(QString)), this, SLOT(OnTextUperRightChanged(QString)));
    connect(pEditLowerLeft, SIGNAL(textChanged(QString)), this, SLOT(OnTextLowerLeftChanged(QString)));
    connect(createButton, SIGNAL(clicked()), this, SLOT(OnBtnCreateTargetsClicked()));
}

void cORQ_WgCodeMaker::RestoreSettings()
{
    // Restore every option; the slots run as for a user edit and hand the
    // values to the writer.
    const int kind = std::clamp(setting(QStringLiteral("SelBitCodeIdx"), 1).toInt(), 0, 2);
    pComboBitCode->setCurrentIndex(kind);
    if (kind == 0)
        OnBitcodeChanged(0);
    const bool range = setting(QStringLiteral("ChkSpecifyTargetRange"), false).toBool();
    pChkRange->setChecked(range);
    OnAllTargetsClicked(range ? Qt::Checked : Qt::Unchecked);
    pEditPointSize->setText(QString::number(setting(QStringLiteral("PointSize"), 10.0).toDouble(), 'g', 6));
    const bool centre = setting(QStringLiteral("ChkCenterPoint"), false).toBool();
    pChkCenter->setChecked(centre);
    OnChkCenterPointClicked(centre ? Qt::Checked : Qt::Unchecked);
    const int paper = std::clamp(setting(QStringLiteral("SelPaperFormatIdx"), 0).toInt(), 0, 4);
    pComboPaper->setCurrentIndex(paper);
    if (paper == 0)
        OnPaperFormatChanged(0);
    pEditBorderW->setText(oneDecimal(setting(QStringLiteral("PrinterBorderW"), 0.0).toDouble()));
    pEditBorderH->setText(oneDecimal(setting(QStringLiteral("PrinterBorderH"), 0.0).toDouble()));
    const bool inverse = setting(QStringLiteral("ChkInversTargets"), false).toBool();
    pChkInverse->setChecked(inverse);
    OnChkInversTargetsClicked(inverse ? Qt::Checked : Qt::Unchecked);
    const bool retro = setting(QStringLiteral("ChkRetroTargets"), false).toBool();
    pChkRetro->setChecked(retro);
    OnChkRetroTargetClicked(retro ? Qt::Checked : Qt::Unchecked);
    pEditImportFile->setText(setting(QStringLiteral("TxtImportFile")).toString());
    pEditUpperRight->setText(setting(QStringLiteral("TxtUpperRight")).toString());
    pEditLowerLeft->setText(setting(QStringLiteral("TxtLowerLeft"), QStringLiteral("$NUMBER")).toString());
    maker.Style().sTextLowerRight = QStringLiteral("Velmar");
}

cORQ_WgCodeMaker::~cORQ_WgCodeMaker() = default;

void cORQ_WgCodeMaker::OnBitcodeChanged(int index)
{
    store(QStringLiteral("SelBitCodeIdx"), index);
    static const Kind kinds[] = {{"12", 12, 1, 4}, {"14", 14, 1, 4}, {"20", 20, 1, 5}};
    const int data = pComboBitCode->itemData(index).toInt();
    const Kind& k = kinds[std::clamp(data, 0, 2)];
    iMaxNumber = zeph::codes::MaxUsableNumber(k.bits);
    sORQ_CodeTargetStyle& s = maker.Style();
    s.dDotFactor = k.dot;
    zeph::codes::RingRadii(k.bits, &s.dRingInnerFactor, &s.dRingOuterFactor);
    s.dLabelFactor = k.label;
    s.iBitCount = k.bits;
    if (!pChkRange->isChecked()) {
        pEditFrom->setText(QStringLiteral("2"));
        pEditTo->setText(QString::number(iMaxNumber));
    }
    pEditFrom->setValidator(new QIntValidator(2, iMaxNumber, pEditFrom));
    pEditTo->setValidator(new QIntValidator(2, iMaxNumber, pEditTo));
}

void cORQ_WgCodeMaker::OnAllTargetsClicked(int state)
{
    const bool checked = state == Qt::Checked;
    store(QStringLiteral("ChkSpecifyTargetRange"), checked);
    pEditFrom->setEnabled(checked);
    pEditTo->setEnabled(checked);
    int start = 2, stop = iMaxNumber;
    if (checked) {
        start = setting(QStringLiteral("CodeRangeStart"), 1).toInt();
        stop = std::min(iMaxNumber, setting(QStringLiteral("CodeRangeStop"), iMaxNumber).toInt());
    }
    pEditFrom->setText(QString::number(start));
    pEditTo->setText(QString::number(stop));
    maker.iStartNumber = start;
    maker.iStopNumber = stop;
}

void cORQ_WgCodeMaker::OnTargetRangeFromChanged(QString sText)
{
    maker.iStartNumber = toInt(sText);
    if (pChkRange->isChecked())
        store(QStringLiteral("CodeRangeStart"), maker.iStartNumber);
}

void cORQ_WgCodeMaker::OnTargetRangeToChanged(QString sText)
{
    maker.iStopNumber = toInt(sText);
    if (pChkRange->isChecked())
        store(QStringLiteral("CodeRangeStop"), maker.iStopNumber);
}

void cORQ_WgCodeMaker::OnPointSizeChanged(QString sText)
{
    const double v = toDouble(sText);
    store(QStringLiteral("PointSize"), v);
    maker.Style().dPointSize = v;
}

void cORQ_WgCodeMaker::OnChkCenterPointClicked(int iState)
{
    const bool checked = iState == Qt::Checked;
    store(QStringLiteral("ChkCenterPoint"), checked);
    // Emptying the edit of an unchecked centre point must not overwrite the
    // stored size: checking it again shows the user's last value.
    bRestoringCenter = true;
    pEditCenterSize->setText(checked ? oneDecimal(setting(QStringLiteral("CenterSize"), 1.0).toDouble()) : QString());
    bRestoringCenter = false;
    if (checked)
        OnCenterSizeChanged(pEditCenterSize->text());
    pEditCenterSize->setEnabled(checked);
    maker.Style().bCenterPoint = checked;
}

void cORQ_WgCodeMaker::OnCenterSizeChanged(QString sText)
{
    const double v = toDouble(sText);
    if (!bRestoringCenter)
        store(QStringLiteral("CenterSize"), v);
    maker.Style().dCenterSize = v;
}

void cORQ_WgCodeMaker::OnPaperFormatChanged(int iState)
{
    store(QStringLiteral("SelPaperFormatIdx"), iState);
    const int format = pComboPaper->itemData(iState).toInt();
    double w = 0, h = 0;
    if (format == 0 || format == 2 || format == 3) {
        w = 210;
        h = 297;
    } else if (format == 1) {
        w = 420;
        h = 297;
    } else if (format == 4) {
        w = setting(QStringLiteral("PaperSizeW"), 210.0).toDouble();
        h = setting(QStringLiteral("PaperSizeH"), 297.0).toDouble();
    }
    pEditPaperW->setText(oneDecimal(w));
    pEditPaperH->setText(oneDecimal(h));
    pEditPaperW->setEnabled(format == 4);
    pEditPaperH->setEnabled(format == 4);
    maker.Layout().iPaperFormat = format;
    maker.Layout().dPaperWidth = w;
    maker.Layout().dPaperHeight = h;
}

void cORQ_WgCodeMaker::OnPaperSizeWChanged(QString sText)
{
    const double v = toDouble(sText);
    store(QStringLiteral("PaperSizeW"), v);
    maker.Layout().dPaperWidth = v;
}

void cORQ_WgCodeMaker::OnPaperSizeHChanged(QString sText)
{
    const double v = toDouble(sText);
    store(QStringLiteral("PaperSizeH"), v);
    maker.Layout().dPaperHeight = v;
}

void cORQ_WgCodeMaker::OnPrinterBorderWChanged(QString sText)
{
    const double v = toDouble(sText);
    store(QStringLiteral("PrinterBorderW"), v);
    maker.dPrinterBorderX = v;
}

void cORQ_WgCodeMaker::OnPrinterBorderHChanged(QString sText)
{
    const double v = toDouble(sText);
    store(QStringLiteral("PrinterBorderH"), v);
    maker.dPrinterBorderY = v;
}

void cORQ_WgCodeMaker::OnChkInversTargetsClicked(int iState)
{
    store(QStringLiteral("ChkInversTargets"), iState == Qt::Checked);
    maker.Style().bInverse = iState == Qt::Checked;
}

void cORQ_WgCodeMaker::OnChkRetroTargetClicked(int iState)
{
    store(QStringLiteral("ChkRetroTargets"), iState == Qt::Checked);
    maker.Style().dRetroGap = iState == Qt::Checked ? 0.1 : 0.0;
}

void cORQ_WgCodeMaker::OnImportFileChanged(QString sText)
{
    store(QStringLiteral("TxtImportFile"), sText);
    maker.sImportFilePath = sText;
}

void cORQ_WgCodeMaker::OnBtnImportFromFileClicked()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Open file"), setting(QStringLiteral("TxtImportFile")).toString(),
                                                      tr("Point names (*.txt)"));
    if (!path.isEmpty())
        pEditImportFile->setText(QDir::toNativeSeparators(path));
}

void cORQ_WgCodeMaker::OnTextUperRightChanged(QString sText)
{
    store(QStringLiteral("TxtUpperRight"), sText);
    maker.Style().sTextUpperRight = sText;
}

void cORQ_WgCodeMaker::OnTextLowerLeftChanged(QString sText)
{
    store(QStringLiteral("TxtLowerLeft"), sText);
    maker.Style().sTextLowerLeft = sText;
}

void cORQ_WgCodeMaker::OnBtnCreateTargetsClicked()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("Save file"), setting(QStringLiteral("CodeOutputFile")).toString(),
                                                      tr("PostScript (*.ps)"));
    if (path.isEmpty())
        return;
    store(QStringLiteral("CodeOutputFile"), path);
    maker.sOutputFilePath = path;
    if (maker.CreateTargets() != cORQ_CodeMaker::eResult_Done)
        return;  // the writer has told the user why
    const QStringList& files = maker.WrittenFiles();
    QStringList names;
    for (const QString& file : files)
        names << QFileInfo(file).fileName();
    // A long run is named by its first and last pages; the numbering between
    // them has no gaps.
    constexpr int kNamesShown = 8;
    if (names.size() > kNamesShown)
        names = names.mid(0, kNamesShown / 2) + QStringList(QStringLiteral("...")) + names.mid(names.size() - kNamesShown / 2);
    QMessageBox::information(this, tr("ORQ Crest - CodeMaker"),
                             tr("%n sheet file(s) written to %1:\n%2", nullptr, files.size())
                                 .arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath()), names.join(QStringLiteral("\n"))));
}
