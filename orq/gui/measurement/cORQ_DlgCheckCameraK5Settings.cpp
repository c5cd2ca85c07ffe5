#include "cORQ_DlgCheckCameraK5Settings.h"

#include "cORQ_StyledControls.h"
#include "qMod_CommonCheckCameraK5Settings.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSpacerItem>
#include <QVBoxLayout>

cORQ_DlgCheckCameraK5Settings::cORQ_DlgCheckCameraK5Settings(qMod_CommonCheckCameraK5Settings* model,
                                                             bool imagesMeasured, QWidget* parent,
                                                             Qt::WindowFlags flags)
    : cORQ_DlgBase(parent, flags), m_model(model)
{
    setMinimumSize(450, 240);
    setWindowFlags(windowFlags() | Qt::MSWindowsFixedSizeDialogHint);
    RestoreWindowGeometry(QStringLiteral("K5Settings1"));
    SetDialogTitle(tr("ORQ Crest - K5 settings"));

    auto* main = new QVBoxLayout(this);
    auto* profileRow = new QHBoxLayout();
    profileRow->addWidget(new QLabel(tr("Profile:"), this));
    m_profiles = new QComboBox(this);
    m_profiles->setEditable(true);
    m_profiles->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    profileRow->addWidget(m_profiles);
    auto* store = new cORQ_PushButton(QStringLiteral("Store"), true, 0, this);
    store->setToolTip(tr("Store profile"));
    profileRow->addWidget(store);
    auto* remove = new cORQ_PushButton(QStringLiteral("Delete"), true, 0, this);
    remove->setToolTip(tr("Delete profile"));
    profileRow->addWidget(remove);
    main->addLayout(profileRow);

    auto* group = new QGroupBox(this);
    auto* groupLayout = new QVBoxLayout(group);
    auto* form = new QFormLayout();
    m_aperture = new QComboBox(group);
    m_exposure = new QComboBox(group);
    m_iso = new QComboBox(group);
    form->addRow(tr("Aperture:"), m_aperture);
    form->addRow(tr("Exposure time:"), m_exposure);
    form->addRow(tr("ISO:"), m_iso);
    groupLayout->addLayout(form);
    main->addWidget(group);
    main->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Expanding));

    auto* actions = new QHBoxLayout();
    auto* card = new cORQ_PushButton(QStringLiteral("FormatMemoryCard"), false, 0, this);
    card->setText("  " + tr("Clear memory card") + "  ");
    card->setToolTip(tr("Format the memory card"));
    auto* trigger = new cORQ_PushButton(QStringLiteral("TriggerImage"), false, 0, this);
    trigger->setText("  " + tr("Trigger") + "  ");
    trigger->setToolTip(tr("Trigger a new image"));
    auto* apply = new cORQ_PushButton(QStringLiteral("SaveToCamera"), false, 0, this);
    apply->setText("  " + tr("Apply") + "  ");
    apply->setToolTip(tr("Save the profile data in the camera"));
    auto* ok = new cORQ_PushButton(QStringLiteral("OK"), false, 0, this);
    ok->setToolTip(tr("OK"));
    actions->addWidget(card);
    actions->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    actions->addWidget(trigger);
    actions->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    actions->addWidget(apply);
    actions->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    actions->addWidget(ok);
    main->addLayout(actions);

    FillValueCombos();
    if (imagesMeasured) {
        m_aperture->setEnabled(false);
        m_profiles->setEnabled(false);
    }

    connect(ok, &QPushButton::clicked, this, &cORQ_DlgCheckCameraK5Settings::accept);
    connect(store, &QPushButton::clicked, this, &cORQ_DlgCheckCameraK5Settings::OnStoreProfile);
    connect(remove, &QPushButton::clicked, this, &cORQ_DlgCheckCameraK5Settings::OnDeleteProfile);
    connect(apply, &QPushButton::clicked, this, &cORQ_DlgCheckCameraK5Settings::OnSaveToCamera);
    connect(card, &QPushButton::clicked, this, &cORQ_DlgCheckCameraK5Settings::OnFormatMemCard);
    connect(trigger, &QPushButton::clicked, this, &cORQ_DlgCheckCameraK5Settings::OnTriggerImage);
    connect(m_profiles, static_cast<void (QComboBox::*)(int)>(&QComboBox::currentIndexChanged), this,
            &cORQ_DlgCheckCameraK5Settings::OnCmbProfilesIndexChanged);
}

cORQ_DlgCheckCameraK5Settings::~cORQ_DlgCheckCameraK5Settings()
{
    SaveWindowGeometry(QStringLiteral("K5Settings1"));
}

void cORQ_DlgCheckCameraK5Settings::FillValueCombos()
{
    QComboBox* boxes[3] = {m_aperture, m_exposure, m_iso};
    for (int kind = 0; kind < 3; ++kind) {
        QList<QPair<QString, int>> table;
        qMod_CommonCheckCameraK5Settings::GetValueTable(kind, &table);
        for (const auto& row : table)
            boxes[kind]->addItem(row.first, row.second);
    }
    RefreshProfiles();
}

void cORQ_DlgCheckCameraK5Settings::SelectCode(QComboBox* box, int code)
{
    box->setCurrentIndex(box->findData(code));
}

int cORQ_DlgCheckCameraK5Settings::CurrentCode(QComboBox* box)
{
    return box->currentIndex() < 0 ? 0 : box->currentData().toInt();
}

void cORQ_DlgCheckCameraK5Settings::RefreshProfiles()
{
    m_profiles->clear();
    int aperture = 11, exposure = 0, iso = 800;
    if (m_model)
        m_model->GetCameraSettings(&aperture, &exposure, &iso);
    m_profileList = m_model ? m_model->GetProfiles() : nullptr;
    int match = -1;
    if (m_profileList) {
        for (int i = 0; i < m_profileList->size(); ++i) {
            const sORQ_K5Profile& p = m_profileList->at(i);
            m_profiles->addItem(p.sName);
            if (p.iAperture == aperture && p.iExposure == exposure && p.iISO == iso)
                match = i;
        }
    }
    if (match >= 0) {
        SelectCode(m_iso, iso);
        SelectCode(m_aperture, aperture);
        SelectCode(m_exposure, exposure);
        m_profiles->setCurrentIndex(match);
        return;
    }
    if (m_model)
        m_model->AddCurrentSettingProfile(aperture, exposure, iso);
    for (auto pair : {qMakePair(m_iso, iso), qMakePair(m_aperture, aperture), qMakePair(m_exposure, exposure)}) {
        const int index = pair.first->findData(pair.second);
        pair.first->setCurrentIndex(index >= 0 ? index : 0);
    }
    m_profiles->addItem(tr("Current camera setting"));
    m_profiles->setCurrentIndex(m_profiles->findText(tr("Current camera setting")));
}

void cORQ_DlgCheckCameraK5Settings::OnCmbProfilesIndexChanged(int index)
{
    if (!m_profileList || index < 0 || index >= m_profileList->size())
        return;
    const sORQ_K5Profile& p = m_profileList->at(index);
    SelectCode(m_iso, p.iISO);
    SelectCode(m_aperture, p.iAperture);
    SelectCode(m_exposure, p.iExposure);
}

void cORQ_DlgCheckCameraK5Settings::OnStoreProfile()
{
    if (!m_model)
        return;
    const QString name = m_profiles->currentText();
    bool exists = false;
    if (m_profileList)
        for (const sORQ_K5Profile& p : *m_profileList)
            if (p.sName == name)
                exists = true;
    if (exists && !Ask(tr("Existing Profile"), tr("Existing profile! \nOverwrite existing profile?")))
        return;
    const int aperture = CurrentCode(m_aperture);
    const int exposure = CurrentCode(m_exposure);
    const int iso = CurrentCode(m_iso);
    if (exists) {
        if (m_model->UpdateProfile(name, aperture, exposure, iso) != 0)
            Inform(tr("Existing Profile"),
                   tr("Existing profile can not be overwritten! \nPlease rename the profile and try again!"));
    } else {
        m_model->AddProfile(name, aperture, exposure, iso);
    }
    RefreshProfiles();
    m_profiles->setCurrentIndex(m_profiles->findText(name));
}

void cORQ_DlgCheckCameraK5Settings::OnDeleteProfile()
{
    if (!m_model || !Ask(tr("Delete Profile"), tr("Delete selected profile?")))
        return;
    m_model->DeleteProfile(m_profiles->currentIndex());
    RefreshProfiles();
}

void cORQ_DlgCheckCameraK5Settings::OnSetDefault()
{
    if (!m_model)
        return;
    const int index = m_profiles->currentIndex();
    m_model->SetDefaultProfiles();
    RefreshProfiles();
    m_profiles->setCurrentIndex(index);
}

void cORQ_DlgCheckCameraK5Settings::OnSaveToCamera()
{
    if (m_model)
        m_model->SaveToCamera(CurrentCode(m_aperture), CurrentCode(m_exposure), CurrentCode(m_iso));
}

void cORQ_DlgCheckCameraK5Settings::OnFormatMemCard()
{
    // Clearing the card deletes every image on it, measured ones included.
    if (m_model && Ask(tr("Clear memory card"),
                       tr("All images on the camera's memory card will be deleted.\nClear the memory card?")))
        m_model->FormatMemoryCard();
}

void cORQ_DlgCheckCameraK5Settings::OnTriggerImage()
{
    if (m_model)
        m_model->TriggerImage();
}

void cORQ_DlgCheckCameraK5Settings::accept()
{
    if (m_model)
        m_model->Commit();
    QDialog::accept();
}

void cORQ_DlgCheckCameraK5Settings::reject()
{
    if (m_model)
        m_model->Rollback();
    QDialog::reject();
}

bool cORQ_DlgCheckCameraK5Settings::Ask(const QString& title, const QString& text)
{
    return QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void cORQ_DlgCheckCameraK5Settings::Inform(const QString& title, const QString& text)
{
    QMessageBox::information(this, title, text, QMessageBox::Ok);
}
