#pragma once

#include <QListWidget>

// The gallery's vertical menu: one entry per page (the page itself travels
// with the entry) and inert separator entries between page groups.
class cORQ_WgBackstageMenu : public QListWidget {
    Q_OBJECT
public:
    // The role under which an entry keeps its page.
    static constexpr int PageRole = Qt::UserRole + 1;

    explicit cORQ_WgBackstageMenu(int depth, QWidget* parent = nullptr);

    // Appends an entry for the page; its row.
    int AddPage(const QString& title, QWidget* page);
    void AddSeparator();
    // The page of the row; nullptr for separators and rows out of range.
    QWidget* PageOfRow(int row) const;

private:
    int depth;
};
