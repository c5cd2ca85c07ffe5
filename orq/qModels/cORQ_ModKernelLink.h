#pragma once

#include <QObject>
#include <QString>

namespace zeph {
class cZEPH_Conduit;
struct sZEPH_Event;
struct sZEPH_Interface;
typedef sZEPH_Interface* hZEPH_Interface;
}
class qORQ_BaseDI;

// Carries what a model must follow to the model's thread: kernel callbacks
// (they run on a kernel thread) of its data interface and of the session
// (class 20), and the instance's global-unit-changed and point-changed
// events. Every delivery is queued, so receivers run on the model's thread.
class cORQ_ModKernelLink : public QObject {
    Q_OBJECT
public:
    explicit cORQ_ModKernelLink(QObject* parent = nullptr);
    ~cORQ_ModKernelLink() override;

    // Installs the interface callback on di and the class-20 callback on the
    // session (either may be null). A second call moves them.
    void Attach(zeph::cZEPH_Conduit* session, qORQ_BaseDI* di);
    // Removes both callbacks; when it returns neither runs any more.
    void Detach();
    // Follows the event handler of the running GUI call, when there is one.
    void FollowInstanceEvents();

signals:
    void KernelEvent(int eventId, const QString& path);
    void GlobalUnitChanged();
    void PointChanged(int phase);

private:
    static int OnInterfaceEvent(const zeph::sZEPH_Event* event, void* user);
    static int OnSessionEvent(const zeph::sZEPH_Event* event, void* user);
    void Queue(int eventId, const QString& path);

    zeph::cZEPH_Conduit* m_session = nullptr;
    qORQ_BaseDI* m_di = nullptr;
    bool m_sessionCB = false;
    QObject* m_handler = nullptr;
};
