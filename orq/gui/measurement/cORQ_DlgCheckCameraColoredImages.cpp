#include "cORQ_DlgCheckCameraColoredImages.h"

#include "ORQ_Settings.h"
#include "cORQ_DlgBase.h"
#include "cORQ_StyledControls.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSlider>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {
QSettings Settings()
{
    return ORQ_Settings();
}

// A limit is a luminance: whatever an edit holds, no value outside 0..255
// is sent.
int ToInt(const QString& text)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? qBound(0, v, 255) : 0;
}

// Refuses digits that take the value past the slider's top, so an edit never
// shows a limit its slider cannot take.
class cLimitValidator : public QIntValidator {
public:
    cLimitValidator(int low, int high, QObject* parent) : QIntValidator(low, high, parent) {}
    State validate(QString& input, int& pos) const override
    {
        const State state = QIntValidator::validate(input, pos);
        bool ok = false;
        const int v = input.toInt(&ok, 10);
        return (ok && v > top()) ? Invalid : state;
    }
};

// One limit: the range labels above, the slider with its edit below.
QGroupBox* LimitBox(const QString& title, int low, int high, QSlider** slider, QLineEdit** edit, QWidget* parent)
{
    auto* box = new QGroupBox(title, parent);
    auto* grid = new QGridLayout(box);
    auto* labels = new QHBoxLayout();
    auto* from = new QLabel(QString::number(low), box);
    from->setProperty("depth", "1");
    auto* to = new QLabel(QString::number(high), box);
    to->setProperty("depth", "1");
    labels->addWidget(from);
    labels->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    labels->addWidget(to);
    grid->addLayout(labels, 0, 0);
    *slider = new QSlider(Qt::Horizontal, box);
    (*slider)->setRange(low, high);
    (*slider)->setTickInterval(10);
    (*slider)->setTickPosition(QSlider::TicksBothSides);
    grid->addWidget(*slider, 1, 0);
    *edit = new QLineEdit(box);
    (*edit)->setProperty("depth", "1");
    (*edit)->setAlignment(Qt::AlignCenter);
    (*edit)->setMaximumWidth(50);
    // Luminance limits only: a typed value outside the slider's range cannot
    // stay in the edit and be sent as a limit.
    (*edit)->setValidator(new cLimitValidator(low, high, *edit));
    grid->addWidget(*edit, 1, 1);
    return box;
}
} // namespace

cORQ_DlgCheckCameraColoredImages::cORQ_DlgCheckCameraColoredImages(QWidget* parent, Qt::WindowFlags flags)
    : cORQ_DlgBase(parent, flags)
{
    setMinimumSize(320, 240);
    RestoreWindowGeometry(QStringLiteral("ColoredImages"));
    SetDialogTitle(tr("ORQ Crest - Limits for correct exposure"));

    auto* main = new QVBoxLayout(this);
    auto* switchRow = new QHBoxLayout();
    m_switch = new QCheckBox(this);
    switchRow->addWidget(m_switch);
    switchRow->addWidget(new QLabel(tr("Display exposure in image"), this));
    switchRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    main->addLayout(switchRow);

    auto* limits = new QGroupBox(tr("Limits for correct exposure"), this);
    auto* limitsLayout = new QVBoxLayout(limits);
    limitsLayout->addWidget(LimitBox(tr("Underexposure"), 0, 130, &m_darkSlider, &m_darkEdit, limits));
    limitsLayout->addWidget(LimitBox(tr("Overexposure"), 130, 255, &m_brightSlider, &m_brightEdit, limits));
    main->addWidget(limits);
    main->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Expanding));

    auto* buttons = new QHBoxLayout();
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* ok = new cORQ_PushButton(QStringLiteral("OK"), false, 0, this);
    ok->setToolTip(tr("OK"));
    auto* cancel = new cORQ_PushButton(QStringLiteral("Cancel"), false, 0, this);
    cancel->setToolTip(tr("Cancel"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    main->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_darkSlider, &QSlider::valueChanged, this, &cORQ_DlgCheckCameraColoredImages::OnValueChangedSliderDark);
    connect(m_darkEdit, &QLineEdit::editingFinished, this, &cORQ_DlgCheckCameraColoredImages::OnChangedValueDark);
    connect(m_brightSlider, &QSlider::valueChanged, this, &cORQ_DlgCheckCameraColoredImages::OnValueChangedSliderBright);
    connect(m_brightEdit, &QLineEdit::editingFinished, this, &cORQ_DlgCheckCameraColoredImages::OnChangedValueBright);
    connect(m_switch, &QCheckBox::stateChanged, this, &cORQ_DlgCheckCameraColoredImages::OnCheckShowColorValueStateChanged);

    QSettings settings = Settings();
    const bool active = settings.value(QStringLiteral("ORQ_CheckActive")).toBool();
    const int low = settings.value(QStringLiteral("ORQ_CheckLowBorder"), 0).toInt();
    const int high = settings.value(QStringLiteral("ORQ_CheckHighBorder"), 0).toInt();
    OnValueChangedSliderDark(low);
    OnValueChangedSliderBright(high);
    m_brightSlider->setSliderPosition(high);
    m_darkSlider->setSliderPosition(low);
    m_switch->setChecked(active);
    OnCheckShowColorValueStateChanged(0);
}

cORQ_DlgCheckCameraColoredImages::~cORQ_DlgCheckCameraColoredImages()
{
    SaveWindowGeometry(QStringLiteral("ColoredImages"));
}

void cORQ_DlgCheckCameraColoredImages::EmitBorderValues()
{
    if (m_switch->isChecked())
        emit sig_BorderValuesChanged(ToInt(m_darkEdit->text()), ToInt(m_brightEdit->text()));
}

void cORQ_DlgCheckCameraColoredImages::OnCheckShowColorValueStateChanged(int)
{
    const bool on = m_switch->isChecked();
    m_darkSlider->setEnabled(on);
    m_darkEdit->setEnabled(on);
    m_brightSlider->setEnabled(on);
    m_brightEdit->setEnabled(on);
    cORQ_DlgBase::WriteSetting(Settings(), QStringLiteral("ORQ_CheckActive"), on);
    emit sig_ShowColorValue(on);
}

void cORQ_DlgCheckCameraColoredImages::OnValueChangedSliderDark(int value)
{
    m_darkEdit->setText(QString::number(value));
    cORQ_DlgBase::WriteSetting(Settings(), QStringLiteral("ORQ_CheckLowBorder"), value);
    emit sig_BorderValuesChanged(value, ToInt(m_brightEdit->text()));
}

void cORQ_DlgCheckCameraColoredImages::OnChangedValueDark()
{
    m_darkSlider->setSliderPosition(ToInt(m_darkEdit->text()));
    // The slider reports only a changed value: put its value back in the edit
    // so the edit never shows a limit other than the one in force.
    m_darkEdit->setText(QString::number(m_darkSlider->value()));
}

void cORQ_DlgCheckCameraColoredImages::OnValueChangedSliderBright(int value)
{
    m_brightEdit->setText(QString::number(value));
    cORQ_DlgBase::WriteSetting(Settings(), QStringLiteral("ORQ_CheckHighBorder"), value);
    emit sig_BorderValuesChanged(ToInt(m_darkEdit->text()), value);
}

void cORQ_DlgCheckCameraColoredImages::OnChangedValueBright()
{
    m_brightSlider->setSliderPosition(ToInt(m_brightEdit->text()));
    m_brightEdit->setText(QString::number(m_brightSlider->value()));
}

cORQ_DlgCheckCameraAddImages::cORQ_DlgCheckCameraAddImages(QWidget* parent, Qt::WindowFlags flags)
    : cORQ_DlgBase(parent, flags)
{
    setMinimumSize(320, 240);
    RestoreWindowGeometry(QStringLiteral("CheckCameraAddImages"));
    SetDialogTitle(tr("ORQ Crest - Add images"));
    auto* main = new QVBoxLayout(this);
    auto* row = new QHBoxLayout();
    auto* ok = new cORQ_PushButton(QStringLiteral("OK"), false, 0, this);
    ok->setToolTip(tr("OK"));
    auto* cancel = new cORQ_PushButton(QStringLiteral("Cancel"), false, 0, this);
    cancel->setToolTip(tr("Cancel"));
    row->addWidget(ok);
    row->addWidget(cancel);
    main->addLayout(row);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

cORQ_DlgCheckCameraAddImages::~cORQ_DlgCheckCameraAddImages()
{
    SaveWindowGeometry(QStringLiteral("CheckCameraAddImages"));
}
