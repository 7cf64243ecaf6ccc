#pragma once

class QAboutDialog;
class QWidget;

// Puts this program's name, version, notices and links into an About box.
void fillAboutDialog(QAboutDialog& dialog);

// Shows the program's About box modally over parent.
void showAboutDialog(QWidget* parent);
