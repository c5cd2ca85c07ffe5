#pragma once

#include "cORQ_DlgBase.h"

#include <QSet>
#include <QString>

class QVBoxLayout;
class qView_TreeComponentsTemplate;

// Chooses which catalogue components (and how many of each) belong to a
// template or to a measurement project; OK writes the amounts into the
// item's component list, Cancel drops the changes.
class cORQ_DlgComponentSelection : public cORQ_DlgBase {
    Q_OBJECT
public:
    cORQ_DlgComponentSelection(const QString& itemPath, bool projectMode, QWidget* parent = nullptr,
                               Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_DlgComponentSelection() override;

    qView_TreeComponentsTemplate* GetTreeView() const { return m_tree; }

public slots:
    void accept() override;
    void reject() override;
    void OnSigNoValidComponents();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    qView_TreeComponentsTemplate* m_tree = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QSet<int> m_heldKeys;
};
