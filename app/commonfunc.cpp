#include "app/commonfunc.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTreeWidget>
#include <optional>
#include <string>

#include "platform/codepage.h"
#include "platform/text_file.h"

namespace kavelin {

namespace {

std::optional<std::string> ReadForText(const QString& path, bool* ok) {
  auto data = ReadWholeFile(path.toStdString(), static_cast<std::uint64_t>(kMaxTextFileSize));
  if (ok) *ok = data.has_value();
  return data;
}

std::string_view UpToZero(const std::string& bytes) {
  const std::size_t end = bytes.find('\0');
  return std::string_view(bytes).substr(0, end == std::string::npos ? bytes.size() : end);
}

}  // namespace

QString ReadTextFile(const QString& path, bool* ok) {
  const auto data = ReadForText(path, ok);
  if (!data || data->empty()) return {};
  if (data->size() >= 2 && static_cast<unsigned char>((*data)[0]) == 0xFF &&
      static_cast<unsigned char>((*data)[1]) == 0xFE) {
    std::u16string units = codepage::Utf16LeBytesToUnits(std::string_view(*data).substr(2));
    units.resize(std::min(units.size(), units.find(u'\0')));
    return QString::fromStdU16String(units);
  }
  const std::string_view bytes = UpToZero(*data);
  QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  QChar* out = text.data();
  // Every Windows-1252 character lies in the Basic Multilingual Plane: one unit a byte.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[i] = QChar(static_cast<char16_t>(codepage::AnsiToUnicode(static_cast<std::uint8_t>(bytes[i]))));
  }
  return text;
}

QString ReadUtf8TextLines(const QString& path, bool* ok) {
  const auto data = ReadForText(path, ok);
  if (!data) return {};
  QString text;
  for (const std::string& line : SplitLines(UpToZero(*data))) {
    text += QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    text += '\n';
  }
  return text;
}

QHBoxLayout* DialogButtonRow(QPushButton* default_button, QPushButton* other) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(default_button);
  row->addWidget(other);
  default_button->setDefault(true);
  return row;
}

QTreeWidget* NewReportView(QWidget* parent, const QStringList& columns, bool extended_selection) {
  auto* view = new QTreeWidget(parent);
  view->setObjectName(QStringLiteral("ListView1"));
  view->setColumnCount(static_cast<int>(columns.size()));
  view->setHeaderLabels(columns);
  view->setRootIsDecorated(false);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(extended_selection ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  return view;
}

void AddListRow(QTreeWidget* view, const QStringList& strings) {
  if (strings.isEmpty()) return;
  auto* row = new QTreeWidgetItem(view);
  for (qsizetype i = 0; i < strings.size(); ++i) row->setText(static_cast<int>(i), strings[i]);
}

void MoveListRow(QTreeWidget* view, int down) {
  view->setFocus();
  const QList<QTreeWidgetItem*> selected = view->selectedItems();
  if (selected.isEmpty()) return;
  const int index = view->indexOfTopLevelItem(selected.first());
  const int count = view->topLevelItemCount();
  const int neighbour = down ? index + 1 : index - 1;
  if (index < 0 || neighbour < 0 || neighbour >= count) return;
  QTreeWidgetItem* a = view->topLevelItem(index);
  QTreeWidgetItem* b = view->topLevelItem(neighbour);
  for (int column = 0; column < view->columnCount(); ++column) {
    const QString text = a->text(column);
    a->setText(column, b->text(column));
    b->setText(column, text);
  }
  view->clearSelection();
  view->setCurrentItem(b);
  b->setSelected(true);
  view->scrollToItem(b);
}

void DeleteSelectedRows(QTreeWidget* view) {
  for (int i = 0; i < view->topLevelItemCount();) {
    if (view->topLevelItem(i)->isSelected()) {
      delete view->takeTopLevelItem(i);
    } else {
      ++i;
    }
  }
}

}  // namespace kavelin
