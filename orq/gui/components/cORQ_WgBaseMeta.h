#pragma once

#include <QWidget>

class QGridLayout;
class QLineEdit;
class QTextEdit;
class qMod_TableBase;

// Base of the metadata panels of the editing dialogs: name, description and
// the dates of one component. Every edit goes to the dialog's model at once;
// the dialog's accept or reject decides whether it lasts.
class cORQ_WgBaseMeta : public QWidget {
    Q_OBJECT
public:
    explicit cORQ_WgBaseMeta(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    void SetModel(qMod_TableBase* model) { this->model = model; }
    qMod_TableBase* GetModel() const { return model; }
    QLineEdit* GetNameEdit() const { return name; }
    QTextEdit* GetDescriptionEdit() const { return description; }
    QLineEdit* GetCreatedEdit() const { return created; }
    QLineEdit* GetModifiedEdit() const { return modified; }

    virtual void LoadData() {}
    virtual void SetupUi();

public slots:
    virtual void OnDescriptionChanged() {}
    virtual void OnNameEditingFinished() {}

protected:
    // Selects the page and fills name, description and dates from row 0.
    void LoadCommon(const QString& page);
    void WriteName();
    void WriteDescription();

    QLineEdit* name = nullptr;
    QLineEdit* created = nullptr;
    QLineEdit* modified = nullptr;
    QTextEdit* description = nullptr;
    QGridLayout* grid = nullptr;
    qMod_TableBase* model = nullptr;
};
