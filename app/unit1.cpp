// The main window: building the form, start-up (FormShow) and close (FormClose).
#include "app/unit1.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPropertyAnimation>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/artwork.h"
#include "app/full_screen.h"
#include "app/list_files.h"
#include "app/picture_load.h"
#include "app/product.h"
#include "app/settings_dialogs.h"
#include "app/unit2.h"
#include "platform/ini_file.h"
#include "platform/program_home.h"
#include "platform/qt/message_box.h"
#include "platform/qt/shell_list.h"
#include "platform/qt/shell_tree.h"

namespace kavelin {

namespace {

// Builds the main window and carries it from start-up to close. The constructor makes the widgets,
// menus, tool bar, status bar and viewers, and connects the tree and list last. Settings wait for
// the first show, when FormShow reads them and applies them to those widgets; FormClose writes the
// lasting ones back once closeEvent has let the window go. Layouts, view styles and display modes
// can be chosen in several menus and buttons, which pass a number to the same SetLayout,
// SetViewStyle or SetDisplayMode. Layout and style numbers count from 1 in the program and from 0
// in the settings file.
constexpr char kSection[] = "IniParas";

// QString::fromStdString reads the bytes as UTF-8, so the path's narrow string is taken to be
// UTF-8.
QString HomeFile(std::string_view relative) { return QString::fromStdString(ProgramFile(relative).string()); }

// A status bar panel. Its text is plain (a file name is never markup); while the panel is
// narrower than its text (a long path in a narrow window) the middle of the text gives way to
// "...". It asks for its maximum width when one is set.
class StatusPanel : public QLabel {
 public:
  explicit StatusPanel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

  // QWIDGETSIZE_MAX is Qt's value for "no maximum set". Such a panel keeps the label's own hint,
  // which follows its text; a panel with a maximum asks for that width however short or long its
  // text is.
  QSize sizeHint() const override {
    QSize size = QLabel::sizeHint();
    if (maximumWidth() < QWIDGETSIZE_MAX) size.setWidth(maximumWidth());
    return size;
  }
  // QLabel would give the width of its text as the least it can take, and a long path would then
  // keep the window from being made narrower. Only the panel's own minimum width counts here; the
  // height still comes from the label.
  QSize minimumSizeHint() const override { return QSize(minimumWidth(), QLabel::minimumSizeHint().height()); }

 protected:
  // Takes the place of QLabel's painting altogether, so the frame has to be drawn here too. The
  // text is shortened afresh at each paint and only for display: text() keeps the full string, and
  // a panel that grows shows more of it again.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    drawFrame(&painter);
    // Two pixels are kept free at the left and right, so a contents area 46 wide leaves 42 for the
    // text.
    const QRect area = contentsRect().adjusted(2, 0, -2, 0);
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
    style()->drawItemText(&painter, area, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), shown,
                          foregroundRole());
  }
};

}  // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("Form1"));
  // The program's files below its home; the constructor reads none of them.
  ConfigFilePath_ = HomeFile(files::kConfig);
  HelpFilePath_ = HomeFile(files::kHelp);
  AsciiTablePath_ = HomeFile(files::kAsciiTable);
  RecentFilePath_ = HomeFile(files::kRecent);
  FilterFilePath_ = HomeFile(files::kFileFilter);
  FavoriteFoldersPath_ = HomeFile(files::kFavoriteFolders);
  FavoriteFilesPath_ = HomeFile(files::kFavoriteFiles);
  setWindowTitle(product::kCaptionText);
  BaseCaption_ = windowTitle();  // FormShow takes it again at the first show
  setWindowIcon(KavelinLogo(64));
  resize(843, 600);

  FullScreenControl_ = new TFullScreen(QCoreApplication::instance());
  Timer2_ = new QTimer(this);
  connect(Timer2_, &QTimer::timeout, this, &TForm1::Timer2Timer);
  // The answer is the button pressed, and acting on it is left to the caller. Save is the default
  // button, so Enter chooses it, and Escape counts as Cancel.
  AskSaveChanges = [this](const QString& path) {
    return QMessageBox::question(this, QCoreApplication::applicationName(),
                                 QStringLiteral("%1 has changes that are not saved.\nSave them?").arg(path),
                                 QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
  };
  // Escape ends a running slide show wherever the focus stands: a control that takes Escape for
  // itself (the hex editor does) would otherwise keep it from the window.
  EscapeSlideShow_ = new QAction(this);
  EscapeSlideShow_->setObjectName(QStringLiteral("EscapeSlideShow"));
  EscapeSlideShow_->setShortcut(Qt::Key_Escape);
  EscapeSlideShow_->setShortcutContext(Qt::WindowShortcut);
  // Starts disabled, because an enabled window-wide shortcut would take Escape from controls that
  // use the key when no slide show runs.
  EscapeSlideShow_->setEnabled(false);
  // A shortcut works only while its action belongs to a widget. This action stands in no menu, so
  // the window itself has to hold it.
  addAction(EscapeSlideShow_);
  connect(EscapeSlideShow_, &QAction::triggered, this, &TForm1::StopSlideShow);

  InstallPictureThumbnails();
  // The order of these calls matters. BuildMenus hands its pop-up menu to list_, which BuildForm
  // creates, and BuildToolBar hangs PopupLayout_ and PopupViewType_, made by BuildMenus, on its
  // buttons.
  BuildForm();
  BuildMenus();
  BuildToolBar();
  BuildStatusBar();
  BuildDialogs();

  // The viewers' panels join the blank page in one stack, and the stack's current page is what the
  // content area shows. The blank page stays in front until a file is shown.
  viewers_ = CreateViewers(*this, pcontent_);
  for (auto& viewer : viewers_) pcontent_->addWidget(viewer->Panel());
  pcontent_->setCurrentWidget(PanelBlank_);

  // Connected only now, when the menus, status panels and viewers exist, because these slots can
  // be called from here on, the first time perhaps by the selection made just below.
  connect(tree_, &ShellTree::FolderSelected, this, &TForm1::FolderSelected);
  connect(list_, &ShellList::ItemSelected, this, &TForm1::listSelectItem);
  connect(list_, &ShellList::FillComplete, this, &TForm1::listFillComplete);
  connect(list_, &ShellList::FolderActivated, this, &TForm1::ListFolder);
  connect(list_, &ShellList::ItemRenamed, this, &TForm1::listItemRenamed);
  connect(list_, &ShellList::ItemsTrashed, this, &TForm1::listItemsTrashed);
  // The tree starts on its first root (the home folder) until the settings say otherwise.
  if (tree_->Model()->RootCount() > 0) tree_->SetSelectedPathName(tree_->Model()->Root(0).path);
}

// FormClose cuts the same connections and stops the same timer, but a window can be destroyed
// without having been closed. Doing it twice does no harm.
TForm1::~TForm1() {
  // The widgets outlive this object's own members; nothing they signal while they go may reach it.
  disconnect(list_, nullptr, this, nullptr);
  disconnect(tree_, nullptr, this, nullptr);
  Timer2_->stop();
}

// Nests two vertical splitters in a horizontal one: the tree stands at the left, the list above
// the content at the right. The members keep pointers to the parts, while Qt's parent links own
// them.
void TForm1::BuildForm() {
  PanelContent_ = new QSplitter(Qt::Horizontal, this);
  PanelContent_->setObjectName(QStringLiteral("PanelContent"));
  PanelContent_->setChildrenCollapsible(false);
  PanelContent_->setHandleWidth(5);
  PanelLeft_ = new QSplitter(Qt::Vertical, PanelContent_);
  PanelLeft_->setObjectName(QStringLiteral("PanelLeft"));
  PanelLeft_->setChildrenCollapsible(false);
  PanelLeft_->setHandleWidth(5);
  PanelRight_ = new QSplitter(Qt::Vertical, PanelContent_);
  PanelRight_->setObjectName(QStringLiteral("PanelRight"));
  PanelRight_->setChildrenCollapsible(false);
  PanelRight_->setHandleWidth(5);
  PanelContent_->addWidget(PanelLeft_);
  PanelContent_->addWidget(PanelRight_);
  // Only the right side has a stretch factor, so a window made wider gives the new width to it and
  // the tree keeps its own. The content area gets extra height from the list in the same way
  // below.
  PanelContent_->setStretchFactor(1, 1);

  tree_ = new ShellTree(PanelLeft_);
  tree_->setObjectName(QStringLiteral("tree"));
  PanelLeft_->addWidget(tree_);

  PanelRightTop_ = new QWidget(PanelRight_);
  PanelRightTop_->setObjectName(QStringLiteral("PanelRightTop"));
  auto* top_layout = new QVBoxLayout(PanelRightTop_);
  top_layout->setContentsMargins(0, 0, 0, 0);
  list_ = new ShellList(PanelRightTop_);
  list_->setObjectName(QStringLiteral("list"));
  top_layout->addWidget(list_);
  PanelRight_->addWidget(PanelRightTop_);

  pcontent_ = new QStackedWidget(PanelRight_);
  pcontent_->setObjectName(QStringLiteral("pcontent"));
  pcontent_->setFrameShape(QFrame::StyledPanel);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSize(10);
  // Set on the stack, the font passes down to the pages that choose none of their own.
  pcontent_->setFont(mono);
  PanelBlank_ = new QLabel(pcontent_);
  PanelBlank_->setObjectName(QStringLiteral("PanelBlank"));
  PanelBlank_->setAlignment(Qt::AlignCenter);
  PanelBlank_->setTextFormat(Qt::PlainText);
  PanelBlank_->setWordWrap(true);
  PanelBlank_->setAutoFillBackground(true);
  // The colours are fixed instead of coming from the palette, so the page stays black on white
  // under a dark desktop theme as well.
  PanelBlank_->setStyleSheet(QStringLiteral("background: white; color: black;"));
  pcontent_->addWidget(PanelBlank_);
  PanelRight_->addWidget(pcontent_);
  PanelRight_->setStretchFactor(1, 1);

  setCentralWidget(PanelContent_);
  // The sizes add up to the 843 pixels the constructor gives the window: 225 for the left and 618
  // for the right. The splitter scales them in proportion when the real width differs.
  PanelContent_->setSizes({225, 843 - 225});
}

// The callers connect to triggered, which fires when the user picks the item but not on
// setChecked. Code can therefore correct a check mark without running the command behind it;
// whoever sets a mark must carry out its effect separately, as FormShow does.
QAction* TForm1::AddCheck(QMenu* menu, const QString& name, const QString& caption, bool checked) {
  QAction* action = menu->addAction(caption);
  action->setObjectName(name);
  action->setCheckable(true);
  action->setChecked(checked);
  return action;
}

void TForm1::BuildMenus() {
  // Entry n - 1 describes layout n, so "Only Content" at index 4 is what SetLayout(5) stands for.
  // Changing the order here changes what the captions promise, not what the numbers do.
  static const char* const kLayoutCaptions[6] = {
      "Left:Tree+List   Right:Content", "Left:Tree   Right:List+Content", "Left:List   Right:Content",
      "Left:None   Right:List+Content", "Only Content",                    "Left:Tree Middle:List Right:Content"};
  // Indexed like the layouts: style 1 is "Details" and style 5 "Thumbnails".
  static const char* const kStyleCaptions[5] = {"Details", "List", "Large icons", "Small icons", "Thumbnails"};

  // File
  FileMenu_ = menuBar()->addMenu(QStringLiteral("&File"));
  // An action group is exclusive unless told otherwise, so ticking one of its items clears the
  // others. The groups below rely on the same rule.
  auto* mode_group = new QActionGroup(this);
  static const char* const kModeCaptions[3] = {"Normal", "Ascii", "Hex"};
  static const Qt::Key kModeKeys[3] = {Qt::Key_N, Qt::Key_A, Qt::Key_H};
  for (int mode = 0; mode < 3; ++mode) {
    QAction* item = AddCheck(FileMenu_, QStringLiteral("menu") + kModeCaptions[mode], kModeCaptions[mode], mode == 0);
    item->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | kModeKeys[mode]));
    mode_group->addAction(item);
    // The lambda runs long after the loop has ended, so it takes its own copy of mode; a reference
    // would point at a variable that is gone.
    connect(item, &QAction::triggered, this, [this, mode] { SetDisplayMode(mode); });
    // The tool bar has three buttons for the same modes in a group of its own, and a click in one
    // group does not tick the other by itself. Both sets are kept by mode number, so mode_menu_[2]
    // and mode_buttons_[2] are the two Hex items.
    mode_menu_[mode] = item;
  }
  FileMenu_->addSeparator();
  QAction* previous = FileMenu_->addAction(QStringLiteral("&Previous file"), this, &TForm1::bprevClick);
  previous->setObjectName(QStringLiteral("Previousfile1"));
  previous->setShortcut(Qt::Key_F10);
  QAction* next = FileMenu_->addAction(QStringLiteral("&Next file"), this, &TForm1::bnextClick);
  next->setObjectName(QStringLiteral("Nextfile1"));
  next->setShortcut(Qt::Key_F9);
  FileMenu_->addSeparator();
  Exit1_ = FileMenu_->addAction(QStringLiteral("E&xit"), this, &TForm1::Exit1Click);
  Exit1_->setObjectName(QStringLiteral("Exit1"));
  Exit1_->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_X));

  // View
  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  viewSB_ = AddCheck(view, QStringLiteral("viewSB"), QStringLiteral("StatusBar"), true);
  connect(viewSB_, &QAction::triggered, this, &TForm1::viewSBClick);
  ToolBar5_ = AddCheck(view, QStringLiteral("ToolBar5"), QStringLiteral("Main ToolBar"), true);
  connect(ToolBar5_, &QAction::triggered, this, &TForm1::ToolBar5Click);
  Contentwindowtoolbar1_ =
      AddCheck(view, QStringLiteral("Contentwindowtoolbar1"), QStringLiteral("Content window ToolBar"), true);
  connect(Contentwindowtoolbar1_, &QAction::triggered, this, &TForm1::Contentwindowtoolbar1Click);
  view->addSeparator();
  auto* vv_group = new QActionGroup(this);
  for (int n = 1; n <= 5; ++n) {
    QAction* item = AddCheck(view, QStringLiteral("menuVV%1").arg(n), kStyleCaptions[n - 1], n == 1);
    vv_group->addAction(item);
    connect(item, &QAction::triggered, this, [this, n] { SetViewStyle(n); });
    menuVV_[n - 1] = item;
  }
  view->addSeparator();
  auto* v_group = new QActionGroup(this);
  for (int n = 1; n <= 6; ++n) {
    QAction* item = AddCheck(view, QStringLiteral("menuV%1").arg(n), kLayoutCaptions[n - 1], n == 2);
    v_group->addAction(item);
    connect(item, &QAction::triggered, this, [this, n] { SetLayout(n); });
    menuV_[n - 1] = item;
  }
  view->addSeparator();
  ShowFileListsGrids1_ =
      AddCheck(view, QStringLiteral("ShowFileListsGrids1"), QStringLiteral("Show FileList grid "), true);
  connect(ShowFileListsGrids1_, &QAction::triggered, this, &TForm1::ShowFileListsGrids1Click);
  ShowFoldersinFileList1_ =
      AddCheck(view, QStringLiteral("ShowFoldersinFileList1"), QStringLiteral("Show Folders  in FileList"), true);
  connect(ShowFoldersinFileList1_, &QAction::triggered, this, &TForm1::ShowFoldersinFileList1Click);
  view->addSeparator();
  EnablePreview1_ = AddCheck(view, QStringLiteral("EnablePreview1"), QStringLiteral("Enable File Preview"), true);
  EnablePreview1_->setShortcut(Qt::Key_F2);
  connect(EnablePreview1_, &QAction::triggered, this, &TForm1::EnablePreview1Click);
  view->addSeparator();
  SlideShow1_ = AddCheck(view, QStringLiteral("SlideShow1"), QStringLiteral("SlideShow"), false);
  SlideShow1_->setShortcut(Qt::Key_F5);
  connect(SlideShow1_, &QAction::triggered, this, &TForm1::SlideShow1Click);
  FullScreen1_ = AddCheck(view, QStringLiteral("FullScreen1"), QStringLiteral("FullScreen"), false);
  FullScreen1_->setShortcut(Qt::Key_F11);
  connect(FullScreen1_, &QAction::triggered, this, &TForm1::FullScreen1Click);

  // Options
  QMenu* options = menuBar()->addMenu(QStringLiteral("&Options"));
  options->setObjectName(QStringLiteral("Options1"));
  options->addAction(QStringLiteral("&General setting..."), this, &TForm1::config2Click)
      ->setObjectName(QStringLiteral("config2"));
  options->addAction(QStringLiteral("Misc settings..."), this, &TForm1::Miscsettings1Click)
      ->setObjectName(QStringLiteral("Miscsettings1"));
  options->addSeparator();
  options->addAction(QStringLiteral("File filter box setting..."), this, &TForm1::Filefilterboxsetting1Click)
      ->setObjectName(QStringLiteral("Filefilterboxsetting1"));

  // Favourites: the entries follow the separator; the commands that edit the lists go above it.
  FavoriteFolders_ = menuBar()->addMenu(QStringLiteral("FavoriteFol&ders"));
  FavoriteFolders_->setObjectName(QStringLiteral("FavoriteFolders"));
  FavoriteFolders_->addAction(QStringLiteral("Add current folder to FavoriteFolders"), this,
                              &TForm1::Addcurrentfoldertofolderlist1Click)
      ->setObjectName(QStringLiteral("Addcurrentfoldertofolderlist1"));
  FavoriteFolders_->addAction(QStringLiteral("Organize FavoriteFolders"), this, &TForm1::EditFolderList1Click)
      ->setObjectName(QStringLiteral("EditFolderList1"));
  FavoriteFolders_->addSeparator();
  FavoriteFiles_ = menuBar()->addMenu(QStringLiteral("FavoriteF&iles"));
  FavoriteFiles_->setObjectName(QStringLiteral("FavoriteFiles"));
  QAction* add_file = FavoriteFiles_->addAction(QStringLiteral("Add current file  to FavoriteFiles"), this,
                                                &TForm1::AddtoFavoriteFiles1Click);
  add_file->setObjectName(QStringLiteral("AddtoFavoriteFiles1"));
  add_file->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  FavoriteFiles_->addAction(QStringLiteral("Organize FavoriteFiles"), this, &TForm1::Editfileslist1Click)
      ->setObjectName(QStringLiteral("Editfileslist1"));
  FavoriteFiles_->addSeparator();

  // Help
  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  QAction* guide = help->addAction(QStringLiteral("&Help"), this, &TForm1::Userguide1Click);
  guide->setObjectName(QStringLiteral("Userguide1"));
  guide->setShortcut(Qt::Key_F1);
  help->addAction(QStringLiteral("&Online Help"), this, &TForm1::OnlineHelp1Click)->setObjectName(QStringLiteral("OnlineHelp1"));
  help->addSeparator();
  help->addAction(QStringLiteral("Go to the Homepage"), this, &TForm1::Gotothehomepage1Click)
      ->setObjectName(QStringLiteral("Gotothehomepage1"));
  help->addAction(QStringLiteral("Mail to the author"), this, &TForm1::Emailtome1Click)
      ->setObjectName(QStringLiteral("Emailtome1"));
  help->addSeparator();
  help->addAction(QStringLiteral("&About..."), this, &TForm1::About1Click)->setObjectName(QStringLiteral("About1"));

  // The "Window layout" drop-down.
  PopupLayout_ = new QMenu(this);
  PopupLayout_->setObjectName(QStringLiteral("PopupLayout"));
  auto* l_group = new QActionGroup(this);
  for (int n = 1; n <= 6; ++n) {
    // Layout 4 is worded differently here than in the View menu, but the item still passes 4 to
    // the same SetLayout.
    const QString caption = n == 4 ? QStringLiteral("Top:List   Down:Content") : QString::fromLatin1(kLayoutCaptions[n - 1]);
    QAction* item = AddCheck(PopupLayout_, QStringLiteral("menuL%1").arg(n), caption, n == 1);
    l_group->addAction(item);
    connect(item, &QAction::triggered, this, [this, n] { SetLayout(n); });
    menuL_[n - 1] = item;
  }

  // The "Views" drop-down.
  PopupViewType_ = new QMenu(this);
  PopupViewType_->setObjectName(QStringLiteral("PopupViewType"));
  auto* pp_group = new QActionGroup(this);
  for (int n = 1; n <= 5; ++n) {
    const QString caption = n == 1 ? QStringLiteral("Detail") : QString::fromLatin1(kStyleCaptions[n - 1]);
    QAction* item = AddCheck(PopupViewType_, QStringLiteral("menuPP%1").arg(n), caption, n == 1);
    pp_group->addAction(item);
    connect(item, &QAction::triggered, this, [this, n] { SetViewStyle(n); });
    menuPP_[n - 1] = item;
  }

  // The file list's menu.
  PopupShell_ = new QMenu(this);
  PopupShell_->setObjectName(QStringLiteral("PopupShell"));
  QMenu* shell_view = PopupShell_->addMenu(QStringLiteral("View"));
  auto* shell_group = new QActionGroup(this);
  struct ShellStyle {
    int n;
    const char* caption;
  };
  // The menu's order is not that of the numbers, so each entry carries its own. "Large Icons"
  // comes first yet is style 3, and its action goes to ShellPP_[2], where menuVV_ and menuPP_ also
  // keep style 3.
  for (const ShellStyle& s : {ShellStyle{3, "Large Icons"}, ShellStyle{4, "Small Icons"}, ShellStyle{2, "List"},
                              ShellStyle{1, "Details"}, ShellStyle{5, "Thumbnails"}}) {
    QAction* item = AddCheck(shell_view, QStringLiteral("ShellPP%1").arg(s.n), s.caption, false);
    shell_group->addAction(item);
    // s refers to an element of a temporary list that is gone after the loop, so the lambda
    // captures a copy of the number instead.
    const int n = s.n;
    connect(item, &QAction::triggered, this, [this, n] { SetViewStyle(n); });
    ShellPP_[n - 1] = item;
  }
  PopupShell_->addSeparator();
  PopupShell_->addAction(QStringLiteral("Refresh"), this, &TForm1::Refresh1Click)->setObjectName(QStringLiteral("Refresh1"));
  PopupShell_->addSeparator();
  PopupShell_->addAction(QStringLiteral("Paste"), this, &TForm1::Paste1Click)->setObjectName(QStringLiteral("Paste1"));
  PopupShell_->addSeparator();
  PopupShell_->addAction(QStringLiteral("Create New Folder"), this, &TForm1::Createnewfolder1Click)
      ->setObjectName(QStringLiteral("Createnewfolder1"));
  PopupShell_->addAction(QStringLiteral("Create New Text Document"), this, &TForm1::CreateNewTextDocument1Click)
      ->setObjectName(QStringLiteral("CreateNewTextDocument1"));
  PopupShell_->addSeparator();
  PopupShell_->addAction(QStringLiteral("Properties"), this, &TForm1::Property1Click)->setObjectName(QStringLiteral("Property1"));
  list_->SetPopupMenu(PopupShell_);
}

void TForm1::BuildToolBar() {
  ToolBar1_ = addToolBar(QStringLiteral("Main ToolBar"));
  ToolBar1_->setObjectName(QStringLiteral("ToolBar1"));
  ToolBar1_->setMovable(false);
  ToolBar1_->setIconSize(QSize(20, 20));

  PTShellCombo1_ = new QComboBox(ToolBar1_);
  PTShellCombo1_->setObjectName(QStringLiteral("PTShellCombo1"));
  PTShellCombo1_->setEditable(true);
  // Typed text is not added to the box as an item, and with the completer removed it is not
  // completed to an existing item while the user types.
  PTShellCombo1_->setInsertPolicy(QComboBox::NoInsert);
  PTShellCombo1_->setCompleter(nullptr);
  PTShellCombo1_->setFixedWidth(222);
  PTShellCombo1_->setToolTip(QStringLiteral("Folder"));
  FillFolderCombo(QString());
  // activated comes only from a choice by the user, so code that refills the box or changes its
  // current item does not set off ListFolder. The folder is taken from the item's data, not from
  // the text it shows.
  connect(PTShellCombo1_, &QComboBox::activated, this,
          [this](int index) { ListFolder(PTShellCombo1_->itemData(index).toString()); });
  connect(PTShellCombo1_->lineEdit(), &QLineEdit::returnPressed, this, [this] {
    // Brings typed text into one form: blanks at the ends go, native separators become "/", and
    // doubled separators and ".." steps are resolved. " /home/a//b/../c " becomes "/home/a/c".
    // Empty input stays empty and is ignored.
    const QString typed = QDir::cleanPath(QDir::fromNativeSeparators(PTShellCombo1_->currentText().trimmed()));
    if (!typed.isEmpty()) ListFolder(typed);
  });
  ToolBar1_->addWidget(PTShellCombo1_);
  ToolBar1_->addSeparator();

  filter_ = new QComboBox(ToolBar1_);
  filter_->setObjectName(QStringLiteral("filter"));
  filter_->setEditable(true);
  filter_->setInsertPolicy(QComboBox::NoInsert);
  filter_->setCompleter(nullptr);
  filter_->setMaxVisibleItems(10);
  filter_->setFixedWidth(220);
  filter_->setToolTip(QStringLiteral("File filter: pick one, or type a mask such as *.txt and press Enter"));
  connect(filter_, &QComboBox::activated, this, [this](int) { filterSelect(); });
  // A chosen filter longer than the box shows from its name, not from the end of its masks.
  connect(filter_, &QComboBox::currentIndexChanged, this, [this] { filter_->lineEdit()->setCursorPosition(0); });
  // A typed mask need not be an item of the box, and then no activated signal comes for it; Enter
  // brings it in by this second way.
  connect(filter_->lineEdit(), &QLineEdit::returnPressed, this, &TForm1::filterKeyPress);
  ToolBar1_->addWidget(filter_);
  ToolBar1_->addSeparator();

  QAction* up = ToolBar1_->addAction(style()->standardIcon(QStyle::SP_FileDialogToParent), QStringLiteral("Up"), this,
                                     &TForm1::ToolButton3Click);
  up->setObjectName(QStringLiteral("ToolButton3"));
  up->setToolTip(QStringLiteral("Up one folder"));

  layout_ = new QToolButton(ToolBar1_);
  layout_->setObjectName(QStringLiteral("layout"));
  layout_->setIcon(LayoutIcon());
  layout_->setToolTip(QStringLiteral("Window layout"));
  layout_->setMenu(PopupLayout_);
  // This mode splits the button in two: the arrow opens the menu, while a click on the face emits
  // clicked and goes to layoutClick. The Views button below works the same way.
  layout_->setPopupMode(QToolButton::MenuButtonPopup);
  connect(layout_, &QToolButton::clicked, this, &TForm1::layoutClick);
  ToolBar1_->addWidget(layout_);

  bviewtype_ = new QToolButton(ToolBar1_);
  bviewtype_->setObjectName(QStringLiteral("bviewtype"));
  bviewtype_->setIcon(ViewsIcon());
  bviewtype_->setToolTip(QStringLiteral("Views"));
  bviewtype_->setMenu(PopupViewType_);
  bviewtype_->setPopupMode(QToolButton::MenuButtonPopup);
  connect(bviewtype_, &QToolButton::clicked, this, &TForm1::bviewtypeClick);
  ToolBar1_->addWidget(bviewtype_);
  ToolBar1_->addSeparator();

  QAction* bnext = ToolBar1_->addAction(style()->standardIcon(QStyle::SP_ArrowForward), QStringLiteral("Next"), this,
                                        &TForm1::bnextClick);
  bnext->setObjectName(QStringLiteral("bnext"));
  bnext->setToolTip(QStringLiteral("Show Next File  (F9)"));
  QAction* bprev = ToolBar1_->addAction(style()->standardIcon(QStyle::SP_ArrowBack), QStringLiteral("Previous"), this,
                                        &TForm1::bprevClick);
  bprev->setObjectName(QStringLiteral("bprev"));
  bprev->setToolTip(QStringLiteral("Show Previous File  (F10)"));
  ToolBar1_->addSeparator();

  auto* buttons = new QActionGroup(this);
  const QIcon icons[3] = {NormalModeIcon(), GlyphIcon(QStringLiteral("Aa"), QColor(30, 70, 140)),
                          GlyphIcon(QStringLiteral("0F"), QColor(140, 40, 40))};
  static const char* const kNames[3] = {"bnormal", "bascii", "bhex"};
  static const char* const kHints[3] = {"Show file in normal mode", "Show file in ASCII mode", "Show file in Hex mode"};
  for (int mode = 0; mode < 3; ++mode) {
    QAction* button = ToolBar1_->addAction(icons[mode], QString::fromLatin1(kHints[mode]));
    button->setObjectName(kNames[mode]);
    button->setToolTip(kHints[mode]);
    button->setCheckable(true);
    button->setChecked(mode == 0);
    buttons->addAction(button);
    connect(button, &QAction::triggered, this, [this, mode] { SetDisplayMode(mode); });
    mode_buttons_[mode] = button;
  }
  ToolBar1_->addSeparator();
  stop_ = ToolBar1_->addAction(style()->standardIcon(QStyle::SP_MediaStop), QStringLiteral("Stop play"), this,
                               &TForm1::stopClick);
  stop_->setObjectName(QStringLiteral("stop"));
  stop_->setToolTip(QStringLiteral("Stop play"));
  // Nothing plays when the window opens, so there is nothing to stop yet.
  stop_->setEnabled(false);
}

void TForm1::BuildStatusBar() {
  for (int i = 0; i < 8; ++i) {
    status_[i] = new StatusPanel(this);
    status_[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    status_[i]->setFrameShape(QFrame::StyledPanel);
    status_[i]->setFrameShadow(QFrame::Sunken);
    // A fixed width sets minimum and maximum together, so both size hints of StatusPanel answer 50
    // until other widths are given.
    status_[i]->setFixedWidth(50);
    statusBar()->addWidget(status_[i]);
  }
}

// Qt sends a show event each time the window appears, for instance after it was hidden, but the
// settings may be applied only once. shown_ is set before the call because FormShow can open a
// message box, whose event loop could deliver another show event in the middle of it.
void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

// Reads the settings first and applies them afterwards. Each key has a default, so a missing file
// or key still gives a complete set of values.
void TForm1::FormShow() {
  FullScreenControl_->SetForm(this);

  const IniFile ini(ConfigFilePath_.toStdString());
  const QString IniDir = QString::fromStdString(ini.ReadString(kSection, "IniDir", ""));
  const int Layout = ini.ReadInteger(kSection, "Layout", 1);
  const int ViewMode = ini.ReadInteger(kSection, "ViewMode", 0);
  const int Filter = ini.ReadInteger(kSection, "Filter", 0);
  // Only the number 1 means on for this and the other switches; any other number turns them off,
  // while a missing key counts as on.
  GridLinesOn_ = ini.ReadInteger(kSection, "Showgrid", 1) == 1;
  RecentEnabled_ = ini.ReadInteger(kSection, "Saverecent", 1) == 1;
  const bool show_folders = ini.ReadInteger(kSection, "Showfolders", 1) == 1;
  AnimateOnExit_ = ini.ReadInteger(kSection, "EnableAnimate", 1) == 1;
  RetainSettingsOnExit_ = ini.ReadInteger(kSection, "RetainLastSettings", 1) == 1;
  SlideSeconds_ = SlideShowSeconds(ini.ReadInteger(kSection, "SlideShowInterval", 4));

  // Sets the interval in milliseconds, so 4 seconds become 4000. It does not start the timer.
  Timer2_->setInterval(SlideSeconds_ * 1000);

  if (splash_) {
    splash_->close();
    // deleteLater leaves the deletion to the event loop, so events still under way for the splash
    // window do not meet a destroyed object.
    splash_->deleteLater();
    splash_ = nullptr;
  }

  // Takes in a title that was set between construction and the first show.
  BaseCaption_ = windowTitle();

  // The grid is set directly because ticking the menu item below does not trigger its command. The
  // folder switch follows the same pattern, turned round: the setting says show, the list is told
  // to hide.
  list_->SetGridLines(GridLinesOn_);
  ShowFileListsGrids1_->setChecked(GridLinesOn_);

  ShowFoldersinFileList1_->setChecked(show_folders);
  list_->SetHideFolders(!show_folders);

  PanelBlank_->setText(QString());
  pcontent_->setCurrentWidget(PanelBlank_);

  // A list or settings file that cannot be read is said once here; it is never written over.
  QStringList unread;
  // The loaders return an empty text on success, so only real errors are gathered.
  const auto note = [&unread](const QString& error) {
    if (!error.isEmpty()) unread << error;
  };
  note(QString::fromStdString(ini.LoadError()));
  if (RecentEnabled_) note(LoadRecentList());

  // An empty IniDir leaves the tree on the root the constructor selected.
  if (!IniDir.isEmpty()) tree_->SetSelectedPathName(IniDir);

  DisplayMode_ = 0;

  // Settings count from 0 and the program from 1. Without a settings file ViewMode is 0 and gives
  // style 1, Details; Layout is 1 and gives layout 2, the tree at the left with the list and
  // content at the right.
  SetViewStyle(ViewMode + 1);
  SetLayout(Layout + 1);

  note(FillFilterBox());
  // The box must be filled first, as the stored number is an index into its items. Setting the
  // index from code raises no activated signal, so filterSelect is called by hand to put the
  // filter into effect.
  filter_->setCurrentIndex(Filter);  // an index that names no item leaves none selected: filterSelect takes 0
  filterSelect();

  note(BuildFavoriteFoldersMenu());
  note(BuildFavoriteFilesMenu());
  // The errors are shown together, and only now, when the window has been fully set up behind the
  // message.
  ReportUnreadFiles(this, unread);
}

// Decides in three steps whether the window may go: a running save is waited for, edits are asked
// about, and then FormClose does the final work once. Ignoring the event keeps the window open.
void TForm1::closeEvent(QCloseEvent* event) {
  // A save under way (its progress box lets the event loop run) is waited for, not cut off nor
  // left to fail unseen: the window closes once the edits are in the file, and stays with them
  // when the save fails or is cancelled (SaveEnded). (While the modal progress box shows, Qt
  // holds the close box and the menu off by itself; this is for any close that comes through.)
  if (!closed_ && SaveRunning()) {
    close_after_save_ = true;
    event->ignore();
    return;
  }
  if (!closed_ && !MayLeaveEditedFile()) {
    event->ignore();
    return;
  }
  if (!closed_) {
    // Set before FormClose, which can run event loops of its own for a message or the animation. A
    // second close event arriving there skips all the checks and is simply accepted, so the
    // settings are not written twice.
    closed_ = true;
    FormClose();
  }
  event->accept();
}

void TForm1::FormClose() {
  // The slide show stops before anything else, and no file is shown from here on: the exit
  // animation's event loop would otherwise load files after the settings were written.
  closed_ = true;
  Timer2_->stop();
  disconnect(list_, nullptr, this, nullptr);
  disconnect(tree_, nullptr, this, nullptr);
  // The folders' change notifications end too: they would read the type of every changed file
  // while the window animates away.
  for (QWidget* shell : {static_cast<QWidget*>(tree_), static_cast<QWidget*>(list_)}) {
    for (QFileSystemModel* model : shell->findChildren<QFileSystemModel*>()) {
      model->setOption(QFileSystemModel::DontWatchForChanges);
    }
  }
  if (RetainSettingsOnExit_) {
    // Six keys are set below. The others that FormShow reads, such as Saverecent and
    // SlideShowInterval, are not touched here.
    IniFile ini(ConfigFilePath_.toStdString());
    ini.WriteString(kSection, "IniDir", tree_->GetSelectedPathName().toStdString());
    ini.WriteInteger(kSection, "Showgrid", ShowFileListsGrids1_->isChecked() ? 1 : 0);
    // Undoes the + 1 of FormShow: style 5 is stored as 4 and comes back as 5.
    ini.WriteInteger(kSection, "ViewMode", CurrentViewStyle_ - 1);
    // Full screen shows the content alone; the layout to keep is the one it replaced.
    const int layout = FullScreen1_->isChecked() ? LayoutBeforeFullScreen_ : CurrentLayout_;
    ini.WriteInteger(kSection, "Layout", layout - 1);
    // currentIndex is -1 when no item is selected, and that is stored as 0, the first filter.
    ini.WriteInteger(kSection, "Filter", filter_->currentIndex() >= 1 ? filter_->currentIndex() : 0);
    ini.WriteInteger(kSection, "Showfolders", ShowFoldersinFileList1_->isChecked() ? 1 : 0);
    std::string error;
    // A failed write is reported, but the window still closes.
    if (!ini.UpdateFile(&error)) {
      ShowMessage(this, QStringLiteral("The settings could not be saved.\n") + QString::fromStdString(error),
                  QString(), MessageIcon::Warning);
    }
  }
  if (RecentEnabled_) SaveRecentList();
  FilterList_.clear();
  // This has to come last: it hides the window and runs an event loop, so the state of the widgets
  // must have been read and saved before.
  if (AnimateOnExit_) AnimateAway();
}

void TForm1::AnimateAway() {
  const QString platform = QGuiApplication::platformName();
  // There is nothing to see on the platforms without a screen, nor for a hidden or minimized
  // window. The duration must be above zero for another reason too: an animation of no length
  // would finish inside start(), before the loop below runs, and its quit would be lost.
  if (exit_animation_ms_ <= 0 || platform == QLatin1String("offscreen") || platform == QLatin1String("minimal") ||
      !isVisible() || isMinimized()) {
    return;
  }
  // The window collapses to its centre: a picture of it shrinks while the window itself is gone.
  auto* ghost = new QLabel(nullptr, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint);
  ghost->setScaledContents(true);
  // The picture has to be taken before hide(). grab() and geometry() both leave out the window's
  // frame, so the picture covers exactly the place of the window's inside.
  ghost->setPixmap(grab());
  ghost->setGeometry(geometry());
  hide();
  ghost->show();
  QPropertyAnimation animation(ghost, "geometry");
  animation.setDuration(exit_animation_ms_);
  animation.setStartValue(ghost->geometry());
  // Ends as a single pixel at the centre. A window of 843 by 600 at (100, 100) shrinks to the
  // point (521, 399).
  animation.setEndValue(QRect(ghost->geometry().center(), QSize(1, 1)));
  animation.setEasingCurve(QEasingCurve::InQuad);
  QEventLoop loop;
  connect(&animation, &QPropertyAnimation::finished, &loop, &QEventLoop::quit);
  animation.start();
  // Waits here until the animation ends. Keys and clicks are held back meanwhile, but timers still
  // run, and they are what moves the animation on.
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  delete ghost;
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  // The menu's shortcuts take these keys first; this sees them only when no shortcut did.
  switch (event->key()) {
    case Qt::Key_F2: EnablePreview1Click(); return;
    case Qt::Key_F5: SlideShow1Click(); return;
    case Qt::Key_F9: bnextClick(); return;
    case Qt::Key_F10: bprevClick(); return;
    case Qt::Key_Escape:
      // The running timer is the sign of a slide show. Without one, Escape is passed on to the
      // base class like the keys not handled here.
      if (Timer2_->isActive()) {
        StopSlideShow();
        return;
      }
      QMainWindow::keyPressEvent(event);
      return;
    default: QMainWindow::keyPressEvent(event);
  }
}

// Goes through closeEvent, so leaving by the menu meets the same checks as the close box.
void TForm1::Exit1Click() { close(); }

void TForm1::About1Click() {
  // Made at the first call and kept for later ones; as a child of the window it is deleted with
  // it.
  if (!about_) about_ = new TfrmAbout(this);
  about_->exec();
}

}  // namespace kavelin
