#include "cORQ_DlgAddImages.h"

#include "ORQ_RefusalList.h"
#include "ORQ_Settings.h"
#include "cORQ_DlgBase.h"
#include "cORQ_Instance.h"
#include "cORQ_MediaWatcher.h"
#include "cORQ_StyledControls.h"
#include "cORQ_WgMeaBase.h"
#include "cORQ_WgRingProgress.h"
#include "qMod_CommonMeaMain.h"
#include "qMod_MeaTables.h"

#include "ZEPH_Codes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegExp>
#include <QSet>
#include <QSettings>
#include <QSignalMapper>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <log4cxx/logger.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>

namespace {
log4cxx::LoggerPtr Log()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("velmar.ORQ.DlgAddImages");
    return logger;
}

QSettings Settings()
{
    return ORQ_Settings();
}

const char* kGeometryName = "AddImagesPosition";

// A folder of a search, once: false when it is gone or was walked already
// (a link back up); otherwise *base is its path with a final slash.
bool EnterFolderOnce(const QString& folder, QSet<QString>* visited, QString* base)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || visited->contains(canonical))
        return false;
    visited->insert(canonical);
    *base = folder.endsWith('/') ? folder : folder + '/';
    return true;
}

void FindFilesIn(const QString& folder, const QStringList& filters, QSet<QString>* visited, QStringList* out)
{
    QString base;
    if (!EnterFolderOnce(folder, visited, &base))
        return;
    QDir dir(base);
    dir.setSorting(QDir::Unsorted);
    dir.setNameFilters(filters);
    dir.setFilter(QDir::Files | QDir::Readable);
    for (const QString& name : dir.entryList())
        out->append(base + name);
    QDir sub(base);
    sub.setSorting(QDir::Unsorted);
    sub.setFilter(QDir::Dirs | QDir::Readable);
    QStringList folders;
    for (const QString& name : sub.entryList())
        if (name.contains(QRegExp(QStringLiteral("[^.]"))))
            folders.append(base + name + '/');
    for (const QString& f : folders)
        FindFilesIn(f, filters, visited, out);
}

// The name filters of a card's search: what a card holds besides these is
// not taken from it.
const QStringList& CardImageFilters()
{
    static const QStringList filters = {QStringLiteral("*.jpg"), QStringLiteral("*.bmp")};
    return filters;
}

bool MatchesCardFilter(const QString& name)
{
    for (const QString& f : CardImageFilters())
        if (QRegExp(f, Qt::CaseInsensitive, QRegExp::Wildcard).exactMatch(name))
            return true;
    return false;
}

// Extensions of the photographs the system reads (Qt's readers and TIFF).
bool IsReadImageSuffix(const QString& suffix)
{
    static const QSet<QString> suffixes = [] {
        QSet<QString> s = {QStringLiteral("tif"), QStringLiteral("tiff")};
        for (const QByteArray& format : QImageReader::supportedImageFormats())
            s.insert(QString::fromLatin1(format).toLower());
        return s;
    }();
    return suffixes.contains(suffix.toLower());
}

// The photographs of a card (in the folders its search walks) that its
// search leaves: images of other formats, and files of its formats that
// cannot be read. Each as "file: reason"; other files (a camera's
// thumbnails, notes) are nobody's photographs and go unnamed. The folders
// the search cannot enter go into *unread, each as "folder: reason": what
// they hold is not known, so they count as no image.
void FindLeftOnCard(const QString& folder, QSet<QString>* visited, QStringList* out, QStringList* unread)
{
    QString base;
    if (!EnterFolderOnce(folder, visited, &base))
        return;
    // Opened as the search would list it: its entries read and the folder
    // entered ("folder/." resolves only through a folder one may search).
    if (DIR* opened = ::opendir(QFile::encodeName(base + '.').constData()))
        ::closedir(opened);
    else {
        const int error = errno;
        unread->append(cORQ_DlgAddImages::tr("%1: the folder cannot be read (%2)")
                           .arg(base, QString::fromLocal8Bit(std::strerror(error))));
        return;
    }
    QDir dir(base);
    dir.setSorting(QDir::Unsorted);
    dir.setFilter(QDir::Files);
    for (const QString& name : dir.entryList()) {
        const QFileInfo file(base + name);
        if (MatchesCardFilter(name)) {
            if (!file.isReadable())
                out->append(cORQ_DlgAddImages::tr("%1: the file cannot be read (no permission)").arg(base + name));
        } else if (IsReadImageSuffix(file.suffix())) {
            out->append(cORQ_DlgAddImages::tr("%1: only %2 images are taken from a memory card")
                            .arg(base + name, CardImageFilters().join(QStringLiteral(" and "))));
        }
    }
    // Unreadable folders too: the search skips them, so they are named here.
    QDir sub(base);
    sub.setSorting(QDir::Unsorted);
    sub.setFilter(QDir::Dirs);
    for (const QString& name : sub.entryList())
        if (name.contains(QRegExp(QStringLiteral("[^.]"))))
            FindLeftOnCard(base + name + '/', visited, out, unread);
}
} // namespace

cORQ_DlgAddImages::cORQ_DlgAddImages(const QString& interfaceName, QStringList cameraNames, QWidget* parent,
                                     Qt::WindowFlags flags)
    : cORQ_DlgBase(parent, flags)
{
    Q_UNUSED(interfaceName);
    RestoreWindowGeometry(QString::fromLatin1(kGeometryName));
    const bool imagesVisible = Settings().value(QStringLiteral("GUI/ImagesVisible"), false).toBool();
    SetDialogTitle(tr("ORQ Crest - Measurement"));

    auto* main = new QVBoxLayout(this);

    auto* cameraRow = new QHBoxLayout();
    auto* mapper = new QSignalMapper(this);
    for (int i = 0; i < cameraNames.size(); ++i) {
        auto* button = new QPushButton(tr("Camera %1").arg(i + 1) + QStringLiteral("\n%1").arg(cameraNames[i]), this);
        button->setObjectName(QStringLiteral("VisibleCheck"));
        button->setCheckable(true);
        connect(button, &QPushButton::clicked, mapper, static_cast<void (QSignalMapper::*)()>(&QSignalMapper::map));
        mapper->setMapping(button, i);
        cameraRow->addWidget(button);
        m_cameraButtons.append(button);
    }
    connect(mapper, &QSignalMapper::mappedInt, this,
            &cORQ_DlgAddImages::OnClickButtonCameras);
    main->addLayout(cameraRow);

    auto* sourceRow = new QHBoxLayout();
    sourceRow->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(tr("Insert memory card, or select files:"), this);
    label->setObjectName(QStringLiteral("Header3"));
    sourceRow->addWidget(label);
    sourceRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_addFromFolder = new cORQ_PushButton(QStringLiteral("AddFromFolder"), false, 0, this);
    m_addFromFolder->setToolTip(tr("Select from folder"));
    sourceRow->addWidget(m_addFromFolder);
    m_ring = new cORQ_WgRingProgress(QStringLiteral("AddImages"), this);
    m_ring->setFixedSize(30, 30);
    m_ring->hide();
    sourceRow->addWidget(m_ring);
    main->addLayout(sourceRow);

    m_imageList = new qView_ListAddImages(0, this);
    m_imageList->setMinimumSize(300, 200);
    if (cORQ_Instance* instance = cORQ_Instance::Get())
        m_imageList->Init(instance->GetConduit());
    main->addWidget(m_imageList);

    auto* buttonRow = new QHBoxLayout();
    m_details = new cORQ_PushButton(imagesVisible ? QStringLiteral("Compress") : QStringLiteral("Details"), false, 0, this);
    m_details->setToolTip(imagesVisible ? tr("Hide image details") : tr("Show image details"));
    m_details->setCheckable(true);
    m_details->setChecked(imagesVisible);
    buttonRow->addWidget(m_details);
    buttonRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_ok = new cORQ_PushButton(QStringLiteral("OK"), false, 0, this);
    m_ok->setToolTip(tr("OK"));
    m_ok->setEnabled(false);
    buttonRow->addWidget(m_ok);
    main->addLayout(buttonRow);

    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_addFromFolder, &QPushButton::clicked, this, &cORQ_DlgAddImages::OnClickButtonAddFromFolder);
    connect(m_details, &QPushButton::clicked, this, &cORQ_DlgAddImages::OnClickButtonExpand);
    connect(this, &cORQ_DlgAddImages::MediaConnected, this, &cORQ_DlgAddImages::OnMediaConnected);
    connect(this, &cORQ_DlgAddImages::MediaRemoved, this, &cORQ_DlgAddImages::OnMediaRemoved);

    OnClickButtonCameras(0);
    OnClickButtonExpand();

    // A mounted card plays the part of an inserted medium.
    m_watcher = new cORQ_MediaWatcher(this);
    connect(m_watcher, &cORQ_MediaWatcher::VolumeAdded, this,
            [this](const QString& root, bool) { emit MediaConnected(root); });
    connect(m_watcher, &cORQ_MediaWatcher::VolumeRemoved, this, [this](const QString& root) { emit MediaRemoved(root); });
    m_watcher->Start();
}

cORQ_DlgAddImages::~cORQ_DlgAddImages()
{
    SaveWindowGeometry(QString::fromLatin1(kGeometryName));
    m_watcher->Stop();
}

void cORQ_DlgAddImages::SetModel(qMod_CommonMeaMain* model)
{
    m_model = model;
    UpdateImageList();
    // Images the project holds already (a host's, or those of an earlier
    // run) were handed over before the dialog opened: they can be measured
    // without picking more.
    if (ListedCount() > 0)
        m_ok->setEnabled(true);
}

QStringList cORQ_DlgAddImages::FindFiles(const QStringList& folders, const QStringList& nameFilters)
{
    const QStringList filters = nameFilters.isEmpty() ? QStringList(QStringLiteral("*")) : nameFilters;
    QSet<QString> visited;
    QStringList out;
    for (const QString& folder : folders)
        FindFilesIn(folder, filters, &visited, &out);
    return out;
}

void cORQ_DlgAddImages::AddImagesToCamera(int camera, const QStringList& files)
{
    if (!m_model)
        return;
    for (const QString& f : files)
        m_queue.append(qMakePair(camera, f));
    m_queueTotal += files.size();
    m_ring->setRange(0, m_queueTotal);
    m_ring->setValue(m_queueDone);
    if (m_adding)
        return;
    m_adding = true;
    m_ring->show();
    m_addFromFolder->setEnabled(false);
    repaint();
    bool handedOver = false;
    while (!m_queue.isEmpty()) {
        const QPair<int, QString> item = m_queue.takeFirst();
        for (const qMod_CommonMeaMain::sAddRefusal& refusal :
             m_model->AddImagesWithRefusals(item.first, QStringList(item.second))) {
            m_refusals << refusal.line;
            if (refusal.outcome == zeph::ZEPH_ADD_MISFIT)
                m_misfits << refusal.line;
        }
        handedOver = true;
        m_ring->setValue(++m_queueDone);
        // Repaint and let mounts arrive, but no clicks: the dialog must not
        // close under a running addition.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    m_adding = false;
    m_queueTotal = 0;
    m_queueDone = 0;
    if (handedOver)
        m_ok->setEnabled(true);
    m_addFromFolder->setEnabled(true);
    m_ring->hide();
    repaint();
    if (m_pendingResult >= 0) {
        const int result = m_pendingResult;
        m_pendingResult = -1;
        done(result);
    }
}

int cORQ_DlgAddImages::ListedCount()
{
    return m_model ? m_model->GetImageFileNames(m_currentCamera).size() : 0;
}

void cORQ_DlgAddImages::UpdateImageList()
{
    if (!m_model)
        return;
    m_imageList->SetImages(m_model->GetImageFileNames(m_currentCamera));
}

void cORQ_DlgAddImages::OnClickButtonCameras(int camera)
{
    m_currentCamera = camera;
    for (int i = 0; i < m_cameraButtons.size(); ++i)
        m_cameraButtons[i]->setChecked(i == camera);
    // The list is the chosen camera's.
    UpdateImageList();
}

void cORQ_DlgAddImages::OnClickButtonAddFromFolder()
{
    QSettings settings = Settings();
    const QString start = settings.value(QStringLiteral("GUI/LastSelectedImageDir"), QStringLiteral("/home")).toString();
    const QStringList files = PickFiles(start);
    if (!files.isEmpty())
        cORQ_DlgBase::WriteSetting(Settings(), QStringLiteral("GUI/LastSelectedImageDir"), QFileInfo(files.first()).path());
    m_attempted = files.size();
    if (files.isEmpty())
        return; // a cancelled pick adds nothing, so it accepts nothing either
    // Refusals are counted against this pick alone, not the whole project.
    const int before = ListedCount();
    const int camera = m_currentCamera;
    m_refusals.clear();
    m_misfits.clear();
    AddImagesToCamera(camera, files);
    if (m_model) {
        int refused = m_attempted - (ListedCount() - before);
        UpdateImageList();
        if (refused > 0) {
            LOG4CXX_WARN(Log(), "OnClickButtonAddFromFolder(): " << refused << " of " << m_attempted
                                                                 << " images refused: "
                                                                 << m_refusals.join("; ").toStdString());
            QStringList reasons = m_refusals;
            LeaveMisfitsToPage(m_misfits, &refused, &reasons);
            if (refused > 0)
                ShowRefusedWarning(refused, m_attempted, reasons);
        }
    }
    if (m_cameraButtons.size() == 1)
        accept();
}

void cORQ_DlgAddImages::OnClickButtonExpand()
{
    const bool shown = m_details->isChecked();
    m_imageList->setVisible(shown);
    m_details->SetIconName(shown ? QStringLiteral("Compress") : QStringLiteral("Details"));
    m_details->setToolTip(shown ? tr("Hide image details") : tr("Show image details"));
    cORQ_DlgBase::WriteSetting(Settings(), QStringLiteral("GUI/ImagesVisible"), shown);
    const int minWidth = minimumWidth();
    setMinimumWidth(width());
    adjustSize();
    setMinimumWidth(minWidth);
    repaint();
}

void cORQ_DlgAddImages::OnMediaConnected(QString drive)
{
    LOG4CXX_INFO(Log(), "OnMediaConnected(QString): " << drive.toStdString());
    const QStringList files = FindFiles(QStringList(drive), CardImageFilters());
    QStringList left, unread;
    QSet<QString> visited;
    FindLeftOnCard(drive, &visited, &left, &unread);
    // An addition under way takes this card's files into its own queue, and
    // reports the kernel's refusals of them with its own.
    const bool ownAddition = !m_adding && m_model;
    const int before = ListedCount();
    const int reasonsBefore = m_refusals.size();
    const int misfitsBefore = m_misfits.size();
    AddImagesToCamera(m_currentCamera, files);
    if (m_imageList) {
        UpdateImageList();
        m_imageList->OnMediaConnected(drive);
    }
    // What the card holds and the project did not take, each file by its
    // name and why. The attempted count of the folder pick stays as it is.
    QStringList reasons = left, misfits;
    int refused = left.size();
    if (ownAddition) {
        refused += files.size() - (ListedCount() - before);
        reasons << m_refusals.mid(reasonsBefore);
        m_refusals = m_refusals.mid(0, reasonsBefore);
        misfits = m_misfits.mid(misfitsBefore);
        m_misfits = m_misfits.mid(0, misfitsBefore);
    } else if (m_adding) {
        m_refusals << left << unread;
    }
    reasons << unread;
    if (!reasons.isEmpty()) {
        LOG4CXX_WARN(Log(), "OnMediaConnected(QString): " << drive.toStdString() << ": " << refused << " of "
                                                          << files.size() + left.size() << " images not taken"
                                                          << (unread.isEmpty() ? "" : ", folders not read")
                                                          << ": " << reasons.join("; ").toStdString());
        LeaveMisfitsToPage(misfits, &refused, &reasons);
        if (ownAddition && (refused > 0 || !unread.isEmpty()))
            ShowRefusedWarning(refused, int(files.size() + left.size()), reasons);
    }
    if (m_cameraButtons.size() == 1)
        accept();
}

void cORQ_DlgAddImages::OnMediaRemoved(QString drive)
{
    m_imageList->OnMediaRemoved(drive);
}

void cORQ_DlgAddImages::done(int result)
{
    // Ending the dialog in the middle of an addition would leave the loop
    // running on a closed dialog; the result waits for the addition's end.
    if (m_adding) {
        if (m_pendingResult < 0 || result == QDialog::Accepted)
            m_pendingResult = result;
        return;
    }
    cORQ_DlgBase::done(result);
}

QStringList cORQ_DlgAddImages::PickFiles(const QString& startFolder)
{
    return QFileDialog::getOpenFileNames(this, tr("Select files"), startFolder,
                                         tr("Images (*.bmp *.jpg);;Image coordinates (*.phc *.oob)"));
}

void cORQ_DlgAddImages::LeaveMisfitsToPage(const QStringList& misfits, int* refused, QStringList* reasons) const
{
    // The kernel reports such images to the measurement as well, whose page
    // names each with both resolutions: one fault, one message.
    QWidget* behind = parentWidget() ? parentWidget()->window() : nullptr;
    if (misfits.isEmpty() || !behind)
        return;
    bool pageTells = false;
    for (const cORQ_WgMeaBase* page : behind->findChildren<cORQ_WgMeaBase*>())
        pageTells = pageTells || page->ShowsImageCheck();
    if (!pageTells)
        return;
    for (const QString& misfit : misfits)
        if (reasons->removeOne(misfit))
            --*refused;
}

void cORQ_DlgAddImages::ShowRefusedWarning(int refused, int attempted, const QStringList& reasons)
{
    // Each file by its name and the kernel's reason (a resolution that does
    // not fit the camera is one of several); a long list is cut, the log
    // holds all of it.
    // A card whose images were all taken may still hold folders that could
    // not be read: those alone are named then.
    const QString head = refused > 0
                             ? tr("Attention! Failed to insert %1 of %2 images!").arg(refused).arg(attempted)
                             : tr("Attention! Not every folder of the card could be read:");
    QMessageBox::warning(this, tr("ORQ Crest - Measurement"), head + "\n" + OrqRefusalLines(reasons),
                         QMessageBox::Ok);
}
