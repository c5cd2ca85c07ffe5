#include "cORQ_MeaMainParts.h"

#include "qMod_CommonMeaMain.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>

namespace {

// Plain project page: name and template identifier, stored the moment they
// change, as the full project page does.
class cORQ_PlainProjectPanel : public cORQ_MeaProjectPanelBase {
public:
    explicit cORQ_PlainProjectPanel(QWidget* parent) : cORQ_MeaProjectPanelBase(parent)
    {
        setProperty("depth", 1);
        auto* form = new QFormLayout(this);
        m_name = new QLineEdit(this);
        m_name->setObjectName("ProjectName");
        m_template = new QLineEdit(this);
        m_template->setObjectName("ProjectTemplate");
        form->addRow(tr("Project name"), m_name);
        form->addRow(tr("Template"), m_template);
        QSettings settings("Velmar Optics", "ORQ");
        m_name->setText(settings.value("LastProjectName").toString());
        m_template->setText(settings.value("LastProjectTemplate").toString());
        connect(m_name, &QLineEdit::textChanged, this, [this](const QString& text) { Store("LastProjectName", text); });
        connect(m_template, &QLineEdit::textChanged, this,
                [this](const QString& text) { Store("LastProjectTemplate", text); });
    }

    void SetProjectName(const QString& name, int lock) override
    {
        m_name->setText(name);
        m_name->setReadOnly(lock != 0);
    }
    void SetProjectTemplate(const QString& templateId, bool lock) override
    {
        m_template->setText(templateId);
        m_template->setReadOnly(lock);
    }
    void DisableInput() override { setEnabled(false); }
    void RefreshTemplates() override {}

private:
    void Store(const char* key, const QString& value)
    {
        QSettings("Velmar Optics", "ORQ").setValue(key, value);
        emit ProjectValueChanged();
    }

    QLineEdit* m_name;
    QLineEdit* m_template;
};

} // namespace

QWidget* cORQ_MeaMainParts::CreateGallery(int, QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName("GalleryPlaceholder");
    return page;
}

cORQ_MeaProjectPanelBase* cORQ_MeaMainParts::CreateProjectPanel(QWidget* parent)
{
    return new cORQ_PlainProjectPanel(parent);
}

QWidget* cORQ_MeaMainParts::CreateProgressTab(eProgressTab tab, qMod_CommonMeaMain*, int, int, QWidget* parent)
{
    // Empty stand-in pages; the 3D view has no widget in this library yet.
    auto* page = new QWidget(parent);
    page->setObjectName(QString("ProgressTab%1").arg(int(tab)));
    page->setProperty("depth", 1);
    return page;
}

bool cORQ_MeaMainParts::RunAddImages(qMod_CommonMeaMain* model, const QStringList&, QWidget* parent)
{
    const QStringList files = QFileDialog::getOpenFileNames(parent, QObject::tr("Add Images"), QString(),
                                                            QObject::tr("Images (*.jpg *.jpeg *.tif *.tiff *.png *.pgm)"));
    if (files.isEmpty())
        return false;
    model->AddImages(0, files);
    return true;
}

bool cORQ_MeaMainParts::RunRedoCalculation(qMod_CommonMeaMain*, int*, QWidget*) { return false; }

void cORQ_MeaMainParts::RunCheckCamera(const QString&, bool, QWidget*) {}
