#pragma once

#include <QDialog>
#include <QFont>
#include <QMargins>
#include <QPointer>

class QCheckBox;
class QFontDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// What the settings dialog edits, as the settings keep it: Shift-JIS bytes and the three
// meeting groups' flags.
struct CfgValues
{
    QByteArray userName;
    QByteArray password;
    bool west = true;
    bool east = true;
    bool local = true;
};

// The settings dialog; created hidden at start-up and shown modally by the settings command.
// Edits only what load() fills in before each showing; the font choice goes straight to the
// text view.
class TFormCfg : public QDialog
{
    Q_OBJECT
public:
    explicit TFormCfg(QWidget* parent = nullptr);

    void load(const CfgValues& values);
    // What the user left in it, taken as typed (nothing trimmed, empty allowed); text left as it
    // was filled in keeps its bytes, even those that do not decode.
    CfgValues values() const;

    // The widget whose font Button3 chooses: the main window's text view.
    void setView(QWidget* view) { m_view = view; }

    QLabel* Label1;
    QLabel* Label2;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QGroupBox* GroupBox1;
    QCheckBox* CheckBox1;
    QCheckBox* CheckBox2;
    QCheckBox* CheckBox3;

    // "ユーザー名に使用できない文字が含まれています。": the box OK shows for a field it refuses.
    static QString unusableCharacterMessage(const QLabel* label);

public slots:
    void Button3Click();
    // Refuses while a changed user name or password holds a character code page 932 has no code
    // for: the box says which, and that field takes the focus.
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void centreOverMainWindow();
    QFontDialog* fontDialog();
    int pixelsPerInch() const;

    QPointer<QWidget> m_view;
    CfgValues m_loaded;
    // Made at the first font choice: listing the system's fonts is slow and start-up needs none.
    QFontDialog* FontDialog1 = nullptr;
    QFont m_dialogFont;
    QMargins m_frame; // the frame a window manager drew around it, once it has
};
