#pragma once

#include "qMod_CommonBase.h"

// The camera editor's model of page Camera_Default: strings 0, 1, 31, 32;
// dates 2, 3; integers 4-6, 30; doubles 7, 8, 10, 13, 15 fixed and the odd
// columns 17-29 in exponent notation; the lock and flag columns "1"/"0".
class qMod_CommonCamera : public qMod_CommonBase {
    Q_OBJECT
public:
    explicit qMod_CommonCamera(QObject* parent = nullptr);
    // Opens the camera item and selects Camera_Default for editing.
    int Init(zeph::cZEPH_Conduit* session, const QString& name, int value) override;
    QString GetValueText(int row, int column) override;
};

// The scale editor's model of page Scale_Default: 0 name, 1 description,
// 2 created, 3 modified, 4 point 1, 5 point 2, 6 distance, 7 use uncoded
// points nearby ("1"/"0").
class qMod_CommonScale : public qMod_CommonBase {
    Q_OBJECT
public:
    explicit qMod_CommonScale(QObject* parent = nullptr);
    int Init(zeph::cZEPH_Conduit* session, const QString& name, int value) override;
    QString GetValueText(int row, int column) override;
};

// What the template editor shows of one component: read from row 0 of the
// component kind's default page.
struct sORQ_ComponentDetails {
    QString sName;
    QString sDescription;
    QString sCreated;
    QString sModified;
    int iReferenceType = static_cast<int>(0xFEDCDCEFu); // kind 1 only
};

class qMod_CommonTemplateComponentDetails : public QObject {
    Q_OBJECT
public:
    // Bound to the session (may be null: every read then fails).
    explicit qMod_CommonTemplateComponentDetails(zeph::cZEPH_Conduit* session, QObject* parent = nullptr);
    // The default page of a kind: 1 Reference_Default, 2 Camera_Default,
    // 3 Scale_Default, 8 AdapterGroup_Default, else Adapter_Default.
    static QString DefaultPageOf(int kind);
    // 0 with details filled; otherwise the failure's code and details
    // left as they were.
    int GetComponentInfo(int kind, const QString& handle, sORQ_ComponentDetails* details);

private:
    zeph::cZEPH_Conduit* m_session;
};
