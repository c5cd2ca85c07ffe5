// The list view of the images waiting to be added.
#include "qMod_MeaTables.h"

#include "ZEPH_Codes.h"

qView_ListAddImages::qView_ListAddImages(int depth, QWidget* parent) : qView_ListBase(depth, parent)
{
    SetSettingsSuffix(QStringLiteral("Adapter_ListAddImages"));
}

qMod_ListBase* qView_ListAddImages::CreateModel()
{
    return new qMod_ListAddImages();
}

void qView_ListAddImages::Init(zeph::cZEPH_Conduit* session)
{
    qView_ListBase::Init(session);
}

qMod_ListAddImages* qView_ListAddImages::GetAddImagesModel() const
{
    return qobject_cast<qMod_ListAddImages*>(m_model);
}

void qView_ListAddImages::SetImages(const QStringList& images)
{
    if (qMod_ListAddImages* model = GetAddImagesModel())
        model->SetImages(images);
}

void qView_ListAddImages::OnMediaConnected(const QString& drive)
{
    if (qMod_ListAddImages* model = GetAddImagesModel())
        model->OnMediaConnected(drive);
}

void qView_ListAddImages::OnMediaRemoved(const QString& drive)
{
    if (qMod_ListAddImages* model = GetAddImagesModel())
        model->OnMediaRemoved(drive);
}
