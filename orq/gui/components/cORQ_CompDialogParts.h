#pragma once
// Pieces the component dialogs build alike: their text buttons and the
// header line with its separator at the top.

class QString;
class QVBoxLayout;
class QWidget;
class cORQ_PushButton;

// A plain text button of the dialogs' style; the name lets styles and tests
// find it.
cORQ_PushButton* gORQ_MakeDialogButton(const QString& name, const QString& text, QWidget* parent);

// The "Header1" title label followed by the horizontal "Separator" line.
void gORQ_AddDialogHeader(QVBoxLayout* layout, const QString& title, QWidget* parent);
