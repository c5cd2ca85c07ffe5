#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QSpinBox;
class QTextBrowser;
class QVBoxLayout;
class cORQ_PushButton;
class qMod_CommonTemplateComponentDetails;

// Beside the template's component list: the selected component's data, the
// amount of an adapter in the template and the removal of the component.
class cORQ_WgTemplateComponentDetails : public QWidget {
    Q_OBJECT
public:
    explicit cORQ_WgTemplateComponentDetails(bool projectMode, QWidget* parent = nullptr,
                                             Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_WgTemplateComponentDetails() override;

    void SetHeader(const QString& text);
    void SetKind(int kind);
    void ShowComponent(int kind, const QString& handle, int amount);

    QSpinBox* GetAmountBox() const { return amountBox; }
    QWidget* GetAmountRow() const { return amountRow; }
    QTextBrowser* GetInfoBrowser() const { return infoBrowser; }
    cORQ_PushButton* GetDeleteButton() const { return buttonDelete; }

signals:
    void DeleteButtonClicked();
    void OnAdapterCntChanged(int count);

private:
    QVBoxLayout* box = nullptr;
    QSpinBox* amountBox = nullptr;
    QLabel* header = nullptr;
    QTextBrowser* infoBrowser = nullptr;
    qMod_CommonTemplateComponentDetails* detailsModel = nullptr;
    QWidget* amountRow = nullptr;
    int kind = 0;
    QString handle;
    cORQ_PushButton* buttonDelete = nullptr;
    bool projectMode;
};
