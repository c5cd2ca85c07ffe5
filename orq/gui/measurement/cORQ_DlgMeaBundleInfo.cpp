#include "cORQ_DlgMeaBundleInfo.h"

#include "ORQ_ModFormat.h"
#include "cORQ_GuiServices.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "cORQ_ThemeHandler.h"
#include "qMod_CommonMeaMain.h"
#include "qMod_MeaTables.h"

#include <QComboBox>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPair>
#include <QSpacerItem>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cfloat>


namespace {
QSpacerItem* Spacer()
{
    return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

// A family of fixed-width glyphs: the system's, else the first installed
// one (the system's can be a proportional family where fontconfig maps
// "monospace" to nothing better).
QString BundleProtocolFontFamily()
{
    const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (QFontInfo(system).fixedPitch())
        return QFontInfo(system).family();
    const QFontDatabase fonts;
    for (const QString& family : fonts.families())
        if (fonts.isFixedPitch(family) && !fonts.isPrivateFamily(family))
            return family;
    return system.family();
}

QString Text(const char* id, const char* fallback)
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetText(QString::fromLatin1(id), QString::fromLatin1(fallback))
                    : QString::fromLatin1(fallback);
}
} // namespace

// --- scales -------------------------------------------------------------------------------------

cORQ_WgMeaBundleInfoScales::cORQ_WgMeaBundleInfoScales(qMod_CommonMeaMain* measureModel, QWidget* parent,
                                                       Qt::WindowFlags flags)
    : QWidget(parent, flags), m_model(new qMod_TableMeaBundleInfoScales(this))
{
    auto* main = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    top->addItem(Spacer());
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("SearchBox"));
    m_search->setProperty("depth", 1);
    top->addWidget(m_search);
    m_sort = new QComboBox(this);
    m_sort->setFixedWidth(150);
    m_sort->setProperty("depth", 1);
    top->addWidget(m_sort);
    main->addLayout(top);

    cORQ_Instance* instance = cORQ_Instance::Get();
    m_model->Init(instance ? instance->GetConduit() : nullptr, QString(), gORQ_WorkingLengthUnit(), 0);
    const QString unit = m_model->GetUnitText();
    m_view = new qView_TableMeaBundleInfoScales(this);
    m_view->SetModel(m_model);
    m_view->SetMeasureInterface(measureModel);
    main->addWidget(m_view);

    auto* bottom = new QHBoxLayout();
    bottom->addItem(Spacer());
    bottom->addItem(Spacer());
    auto* grid = new QGridLayout();
    auto* medianLabel = new QLabel(tr("Med. Scalediff.") + unit, this);
    auto* maximumLabel = new QLabel(tr("Max. Scalediff.") + unit, this);
    medianLabel->setProperty("depth", 1);
    maximumLabel->setProperty("depth", 1);
    m_median = new QLineEdit(this);
    m_maximum = new QLineEdit(this);
    for (QLineEdit* e : {m_median, m_maximum}) {
        e->setReadOnly(true);
        e->setProperty("depth", 1);
    }
    grid->addWidget(medianLabel, 0, 4);
    grid->addWidget(m_median, 0, 5);
    grid->addWidget(maximumLabel, 1, 4);
    grid->addWidget(m_maximum, 1, 5);
    grid->addItem(Spacer(), 1, 6);
    bottom->addLayout(grid);
    main->addLayout(bottom);

    InitSortCombo();
    connect(m_search, &QLineEdit::textChanged, this, &cORQ_WgMeaBundleInfoScales::OnFilterTextChanged);
    connect(m_sort, static_cast<void (QComboBox::*)(int)>(&QComboBox::currentIndexChanged), this,
            &cORQ_WgMeaBundleInfoScales::OnSortingChanged);
    connect(m_model, &qMod_TableMeaBundleInfoScales::ScaleData_NewStatisticData, this,
            &cORQ_WgMeaBundleInfoScales::OnStatisticDataChanged);
    m_sort->setCurrentIndex(0);
    OnSortingChanged(0);
}

cORQ_WgMeaBundleInfoScales::~cORQ_WgMeaBundleInfoScales() = default;

void cORQ_WgMeaBundleInfoScales::SetMeasureInterface(qMod_CommonMeaMain* measureModel)
{
    m_view->SetMeasureInterface(measureModel);
}

void cORQ_WgMeaBundleInfoScales::InitSortCombo()
{
    m_sort->clear();
    // The kernel columns of the scale page that can be chosen, with their texts.
    struct sColumn {
        int column;
        const char* id;
        const char* fallback;
    };
    static const sColumn kColumns[] = {{0, "ids_Label_Name", "Name"},
                                       {1, "ids_Label_State", "State"},
                                       {7, "ids_Label_Distance", "Nominal length"},
                                       {8, "ids_Label_MeasuredDistance", "Measured length"},
                                       {9, "ids_Label_DistanceDeviation", "Difference"}};
    cORQ_ThemeHandler* theme = cORQ_GuiServices::Get().GetThemeHandler();
    const QIcon up = theme ? QIcon(theme->GetIconPath(QStringLiteral("SortAsc"))) : QIcon();
    const QIcon down = theme ? QIcon(theme->GetIconPath(QStringLiteral("SortDes"))) : QIcon();
    const bool blocked = m_sort->blockSignals(true);
    for (int column : m_model->GetSortableColumns()) {
        for (const sColumn& c : kColumns) {
            if (c.column != column)
                continue;
            const QString text = Text(c.id, c.fallback);
            m_sort->addItem(up, text, QVariant::fromValue(qMakePair(column, 0)));
            m_sort->addItem(down, text, QVariant::fromValue(qMakePair(column, 1)));
        }
    }
    m_sort->blockSignals(blocked);
}

void cORQ_WgMeaBundleInfoScales::OnSortingChanged(int entry)
{
    if (!m_view || !m_sort)
        return;
    const QVariant data = m_sort->itemData(entry);
    const QPair<int, int> key = data.canConvert<QPair<int, int>>() ? data.value<QPair<int, int>>() : qMakePair(0, 0);
    m_model->SortData(key.first, key.second);
}

void cORQ_WgMeaBundleInfoScales::OnFilterTextChanged(QString text)
{
    m_view->OnFilterText(text);
}

void cORQ_WgMeaBundleInfoScales::OnStatisticDataChanged(double median, double maximum)
{
    const int decimals = gORQ_WorkingDecimals();
    m_median->setText(median == DBL_MAX ? QString() : gORQ_FormatDouble(median, decimals, false));
    // Without a defined difference there is no largest one either (the model
    // reports 0 then).
    const bool none = median == DBL_MAX || maximum == DBL_MAX;
    m_maximum->setText(none ? QString() : gORQ_FormatDouble(maximum, decimals, false));
}

// --- protocol -----------------------------------------------------------------------------------

cORQ_WgMeaBundleInfoProtocol::cORQ_WgMeaBundleInfoProtocol(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    auto* main = new QVBoxLayout(this);
    auto* row = new QHBoxLayout();
    m_label = new QLabel(tr("Bundle sigma:"), this);
    m_sigma = new QLineEdit(this);
    m_sigma->setProperty("depth", 1);
    m_sigma->setReadOnly(true);
    m_sigma->setMinimumWidth(100);
    row->addWidget(m_label);
    row->addWidget(m_sigma);
    row->addItem(Spacer());
    row->addItem(Spacer());
    main->addLayout(row);
    m_browser = new QTextBrowser(this);
    m_browser->setProperty("depth", 1);
    m_browser->setLineWrapMode(QTextEdit::NoWrap);
    // A style sheet's font would win over setFont.
    m_browser->setStyleSheet(QStringLiteral("QTextBrowser { font-family: \"%1\"; }").arg(BundleProtocolFontFamily()));
    main->addWidget(m_browser);
}

void cORQ_WgMeaBundleInfoProtocol::SetProtocol(const QString& text)
{
    if (!m_browser)
        return;
    // The kernel writes the protocol as plain text in lines and columns:
    // read as HTML it would run into one line.
    m_browser->setPlainText(text);
}

void cORQ_WgMeaBundleInfoProtocol::SetBundleSigma(const QString& value, const QString& unit)
{
    if (m_sigma)
        m_sigma->setText(value);
    if (m_label)
        m_label->setText(tr("Bundle sigma %1:").arg(unit));
}

// --- dialog -------------------------------------------------------------------------------------

cORQ_DlgMeaBundleInfo::cORQ_DlgMeaBundleInfo(qMod_CommonMeaMain* model, QWidget* parent, Qt::WindowFlags flags)
    : cORQ_DlgBase(parent, flags), m_model(model)
{
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setMinimumSize(800, 400);
    RestoreWindowGeometry(QStringLiteral("MeaImageInfoPosition"));
    SetDialogTitle(tr("ORQ Crest - Scale and Bundle information"));

    auto* main = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    m_state = new QFrame(this);
    m_state->setObjectName(QStringLiteral("Separator"));
    m_state->setLineWidth(10);
    m_state->setFrameShape(QFrame::VLine);
    top->addWidget(m_state);
    m_tabs = new QTabWidget(this);
    m_tabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    top->addWidget(m_tabs);
    main->addLayout(top);

    if (m_model) {
        if (!m_model->HasMeasureInterface())
            m_model->CreateMeasureInterface(false);
        m_scales = new cORQ_WgMeaBundleInfoScales(m_model, this);
        m_tabs->addTab(m_scales, tr("Scales"));
    }
    m_protocol = new cORQ_WgMeaBundleInfoProtocol(this);
    m_tabs->addTab(m_protocol, tr("Bundle protocol"));

    auto* bottom = new QHBoxLayout();
    bottom->addItem(Spacer());
    auto* ok = new cORQ_PushButton(QStringLiteral("OK"), false, 0, this);
    ok->setToolTip(tr("OK"));
    bottom->addWidget(ok);
    main->addLayout(bottom);

    m_tabs->setCurrentIndex(0);
    connect(m_tabs, &QTabWidget::currentChanged, this, &cORQ_DlgMeaBundleInfo::OnTabWndIndexChanged);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

cORQ_DlgMeaBundleInfo::~cORQ_DlgMeaBundleInfo()
{
    SaveWindowGeometry(QStringLiteral("MeaImageInfoPosition"));
}

void cORQ_DlgMeaBundleInfo::OnTabWndIndexChanged(int iIndex)
{
    if (iIndex == 0)
        UpdateScales();
    else if (iIndex == 1)
        UpdateProtocol();
}

void cORQ_DlgMeaBundleInfo::UpdateScales()
{
    if (!m_model || !m_scales)
        return;
    if (!m_model->HasMeasureInterface())
        m_model->CreateMeasureInterface(false);
    m_scales->SetMeasureInterface(m_model);
}

void cORQ_DlgMeaBundleInfo::UpdateProtocol()
{
    if (!m_model)
        return;
    QString text, sigma, unit;
    m_model->GetBundleProtocolString(&text);
    m_model->GetBundleSigma(&sigma, &unit);
    if (m_protocol) {
        m_protocol->SetProtocol(text);
        m_protocol->SetBundleSigma(sigma, unit);
    }
}
