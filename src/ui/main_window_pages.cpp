// The pages "Spam" and "Protocol": the filters' lists, counters and status lines, and the
// operator's commands on them.
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "records/protocol_files.h"
#include "ui/display_list_model.h"
#include "ui/led_display.h"
#include "ui/main_window.h"
#include "ui/model_view.h"
#include "ui/text_codec.h"
#include "ui/widget_parts.h"

namespace corvane {

// One of the three pages of hand-kept lists: the words, the senders and the client IPs.
struct BlockedPageRow {
  // The rows fill these by position, and all of them are QString, so the compiler does not notice
  // two swapped values. A field added or moved here must be added or moved in each row of
  // BuildSpamPages.
  QString title, active, counter, edit, edit_hint, add, add_text, add_hint, remove, list, list_hint, status;
  // This and the two functions below are called inside posted commands, on the control thread, and
  // may therefore work on the server's lists directly.
  std::function<void(FilterServer&, const std::string&)> add_entry;
  // Returns a copy of the list in its stored order, so that a position in it is the index
  // `delete_entry` expects.
  std::function<std::vector<std::string>(FilterServer&)> entries;
  // Takes the position in the list; -1 says that the operator had selected nothing.
  std::function<void(FilterServer&, long)> delete_entry;
};

// One of the two protocol pages.
struct ProtocolPageRow {
  // Filled by position like the row above, with the same risk: a swap among these strings compiles
  // and only shows up as a wrong name or hint on the page.
  QString title, active, load, clear, counter, counter_hint, label, label_hint, memo, memo_hint, status;
  std::function<void(FilterServer&)> load_protocol;
  std::function<void(FilterServer&)> clear_protocol;
};

// Puts the two special pages first and then one page for each row of the table. The table holds
// everything in which the three hand-kept lists differ, so a change to their common behaviour
// belongs in BlockedListPage.
QWidget* MainWindow::BuildSpamPages() {
  spam_pages_ = new QTabWidget;
  spam_pages_->setObjectName("PageControl2");
  spam_pages_->addTab(GreyListingPage(), "Grey Listing");
  spam_pages_->addTab(SlsRblPage(), "SLS / RBL");
  const BlockedPageRow rows[] = {
      {"Blocked Words", "Blockedwords", "LEDDisplay6", "Edit7", "Type here the Word to check for in", "BitBtn12",
       "Add Word", "Add a Word to the List", "SpeedButton1", "ListBox3", "List of blocked Words", "StatusBar4",
       [](FilterServer& s, const std::string& text) { s.blocked_words().AddWord(text); },
       [](FilterServer& s) { return s.blocked_words().Words(); },
       [](FilterServer& s, long selected) { s.blocked_words().DeleteWord(selected); }},
      {"Blocked Email Adresses", "BlockedEmail", "LEDDisplay7", "Edit1", "Type here the Emailadress in", "BitBtn3",
       "Add Email Adress", "Add a Emailadress to the List", "SpeedButton2", "ListBox2", "List of blocked Emailadresses",
       "StatusBar5", [](FilterServer& s, const std::string& text) { s.blocked_senders().Add(text); },
       [](FilterServer& s) { return s.blocked_senders().Entries(); },
       [](FilterServer& s, long selected) { s.blocked_senders().DeleteSelected(selected); }},
      {"IP Blocking", "BlockedIP", "LEDDisplay8", "Edit8", "Type here the IP adress in", "BitBtn10", "Add IP Adress",
       "Add a IP adress to the List", "SpeedButton3", "ListBox4", "List of blocked Emailadresses", "StatusBar6",
       [](FilterServer& s, const std::string& text) { s.blocked_ips().Add(text); },
       [](FilterServer& s) { return s.blocked_ips().Entries(); },
       [](FilterServer& s, long selected) { s.blocked_ips().DeleteSelected(selected); }},
  };
  // `rows` ends with this method, but the pages live on. BlockedListPage must therefore copy what
  // its buttons need and never keep a reference to the row.
  for (const BlockedPageRow& row : rows) spam_pages_->addTab(BlockedListPage(row), row.title);
  return spam_pages_;
}

QWidget* MainWindow::GreyListingPage() {
  auto* page = new QWidget;
  QVBoxLayout* column = Column(page);
  auto* clear = MakeButton("BitBtn4", "Clear Grey List", "Clear the Grey List");
  column->addLayout(Row({MakeCheckBox("Greylisting", "Active", "Enable / Disable GreyListing"),
                         MakeLedDisplay("LEDDisplay2", "Grey List Counter"), nullptr, clear}));
  column->addWidget(MakeRedLabel("Label2"));
  column->addWidget(MakeCheckBox("Different_IPS", "Remove IP's with different Domains"));
  column->addWidget(MakeDisplayList("Grey_liste", "Emails who have knocked on"), 1);
  column->addWidget(MakeStatusLine("StatusBar1"));
  // Clears at once, without asking the operator first. As a quick command it shows no busy cursor.
  connect(clear, &QPushButton::clicked, this, [this] { Command([this] { server_.greylist().Clear(); }); });
  return page;
}

QWidget* MainWindow::SlsRblPage() {
  auto* page = new QWidget;
  QVBoxLayout* column = Column(page);
  auto* clear = MakeButton("BitBtn7", "Clear IP Lists", "Clear the Spamer List");
  column->addLayout(Row({MakeCheckBox("SLS_RBL", "Active", "Enable / Disable SLS/RBL checking"), nullptr, clear}));
  column->addWidget(MakeCheckBox("AutoclearSpamerlist", "Clear IP Lists automaticly (Clear Time)",
                                 "Enable / Disable SLS/RBL checking"));

  QGroupBox* ip_lists = MakeGroup("IP Lists");
  // Row 0 holds the captions with their counters and row 1 the lists, so each counter stays above
  // its own list when the window changes its width.
  auto* grid = new QGridLayout(ip_lists);
  grid->setContentsMargins(4, 2, 4, 4);
  grid->setVerticalSpacing(2);
  grid->addLayout(Row({new QLabel("Good"), nullptr, MakeLedDisplay("LEDDisplay9", "Spam Ip Counter")}), 0, 0);
  grid->addLayout(Row({new QLabel("Spam"), nullptr, MakeLedDisplay("LEDDisplay1", "Spam Ip Counter")}), 0, 1);
  grid->addWidget(MakeDisplayList("goodiplist", "Good IP List"), 1, 0);
  grid->addWidget(MakeDisplayList("spamIPlist", "Spamer IP List"), 1, 1);
  column->addWidget(ip_lists, 1);

  QGroupBox* activity = MakeGroup("Spam activity");
  QVBoxLayout* inner = Column(activity);
  inner->addLayout(
      Row({MakeLedDisplay("LEDDisplay5", "Spam Attacks since Program Start"), MakeRedLabel("Label3"), nullptr}));
  inner->addWidget(MakeDisplayList("Spamverlaufliste", "Current Spamer Attack List"));
  // The same stretch as the IP lists above: both groups share the spare height equally.
  column->addWidget(activity, 1);
  column->addWidget(MakeStatusLine("StatusBar0"));
  connect(clear, &QPushButton::clicked, this, [this] { Command([this] { server_.block_list().ClearIpLists(); }); });
  return page;
}

// Builds one page from its row. The object names come from the row too, so the three pages have
// the same layout but no control name in common.
QWidget* MainWindow::BlockedListPage(const BlockedPageRow& row) {
  auto* page = new QWidget;
  QVBoxLayout* column = Column(page);
  QLineEdit* edit = MakeField(row.edit, row.edit_hint);
  QPushButton* add = MakeButton(row.add, row.add_text, row.add_hint);
  QPushButton* remove = MakeButton(row.remove, "Delete", "Delete the selected Entry");
  QListView* list = MakeDisplayList(row.list, row.list_hint);
  column->addLayout(
      Row({MakeCheckBox(row.active, "Active", "Activate"), nullptr, MakeLedDisplay(row.counter, "Filter Counter")}));
  column->addLayout(Row({edit, add, remove}));
  column->addWidget(list, 1);
  column->addWidget(MakeStatusLine(row.status));

  // `add_entry` is copied into the handler, since the row is gone when the operator clicks. The
  // text is read on the window's thread and handed over by value.
  connect(add, &QPushButton::clicked, this, [this, edit, add_entry = row.add_entry] {
    std::string text = FieldText(edit->text());  // as typed; the field keeps it
    Command([this, add_entry, text] { add_entry(server_, text); });
  });
  connect(remove, &QPushButton::clicked, this, [this, list, entries = row.entries, delete_entry = row.delete_entry] {
    const QModelIndex current = list->currentIndex();
    // A list can have a current entry that is not selected, for example after the selection was
    // cleared. Testing the current index alone would delete an entry that is not highlighted.
    const bool chosen = current.isValid() && list->selectionModel()->isSelected(current);
    int selected = chosen ? current.row() : -1;
    // Takes the entry's bytes, not the text on display, because they are compared with the
    // server's strings below; a converted text might not match.
    std::string shown = chosen ? current.data(kEntryBytesRole).toByteArray().toStdString() : std::string();
    Command([this, selected, shown, entries, delete_entry] {
      // The operator chose what the window showed. Only this thread changes these lists,
      // but a change may still be on its way to the window: find the entry by its bytes,
      // so a delete never hits a neighbour; one that is gone already deletes nothing.
      long index = selected;
      // The -1 for no selection skips the search and goes on to `delete_entry` as it is.
      if (index >= 0) {
        std::vector<std::string> now = entries(server_);
        // The size is tested first so that the access behind it stays within the list. With "a",
        // "b", "c" on show and "c" chosen, index is 2; if "a" has been deleted meanwhile, only 2
        // entries are left and the search finds "c" at 1.
        if (static_cast<std::size_t>(index) >= now.size() || now[static_cast<std::size_t>(index)] != shown) {
          auto found = std::find(now.begin(), now.end(), shown);
          if (found == now.end()) return;
          // With equal entries the first one is taken, which makes no difference to what remains,
          // as their bytes are the same.
          index = static_cast<long>(found - now.begin());
        }
      }
      delete_entry(server_, index);
    });
  });
  // The title decides, so renaming the tab in BuildSpamPages without changing this text would
  // leave out Memo4.
  if (row.title == "Blocked Words") {
    auto* scan_buffer = new QPlainTextEdit(page);  // the word scan's text buffer: never shown
    scan_buffer->setObjectName("Memo4");
    scan_buffer->hide();
  }
  return page;
}

QWidget* MainWindow::BuildProtocolPages() {
  protocol_pages_ = new QTabWidget;
  protocol_pages_->setObjectName("PageControl3");
  // Filled by position. The names must be kept letter by letter, including the digit 1 in
  // "Protoco1_Exchanger", for a search by object name to find the controls.
  const ProtocolPageRow rows[] = {
      {"Server Protocol", "Protocol_SMTP", "BitBtn1", "BitBtn2", "LEDDisplay3", "Corvane Smtp Server Action Counter",
       "Label8", "Corvane Smtp Server Protocol File Name", "Memo1", "Corvane Smtp Server Protocol List", "StatusBar2",
       [](FilterServer& s) { LoadSessionProtocol(s.session_protocol(), s.stamps(), s.model()); },
       [](FilterServer& s) { ClearSessionProtocol(s.session_protocol(), s.model()); }},
      {"Excanger Protocol", "Protoco1_Exchanger", "BitBtn18", "BitBtn19", "LEDDisplay4",
       "To Email Exchange Server delivered Mails", "Label9", "Exchanger Protocol File Name", "Memo2",
       "Exchanger Protokoll List", "StatusBar3",
       [](FilterServer& s) { LoadExchangerProtocol(s.exchanger_protocol(), s.model()); },
       [](FilterServer& s) { ClearExchangerProtocol(s.exchanger_protocol(), s.model()); }},
  };
  // As with the blocked lists, the table ends here, and ProtocolPage copies the functions it
  // needs.
  for (const ProtocolPageRow& row : rows) protocol_pages_->addTab(ProtocolPage(row), row.title);
  return protocol_pages_;
}

// Both protocols share this page; what loading and clearing mean is left to the row's two
// functions.
QWidget* MainWindow::ProtocolPage(const ProtocolPageRow& row) {
  auto* page = new QWidget;
  QVBoxLayout* column = Column(page);
  QPushButton* load = MakeButton(row.load, "Load Protocol", "Load the Protocol from Log File");
  QPushButton* clear = MakeButton(row.clear, "Clear Protocol", "Clear the Protocol Log File");
  column->addLayout(Row({MakeCheckBox(row.active, "Active", "Enable / Disable GreyListing"), load, clear, nullptr,
                         MakeLedDisplay(row.counter, row.counter_hint)}));
  QLabel* file_name = new QLabel;
  file_name->setObjectName(row.label);
  file_name->setToolTip(row.label_hint);
  // The operator can mark the file name and copy it, but not change it.
  file_name->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(file_name);
  QPlainTextEdit* view = MakeTextView(row.memo, row.memo_hint, true);
  column->addWidget(view, 1);
  column->addWidget(MakeStatusLine(row.status));
  // `run` is copied twice, into the handler and then into the posted task, so neither depends on
  // the row. Both buttons show the busy cursor and use the control thread, so a load and a clear
  // cannot overlap.
  connect(load, &QPushButton::clicked, this,
          [this, run = row.load_protocol] { Command([this, run] { run(server_); }, true); });
  connect(clear, &QPushButton::clicked, this,
          [this, run = row.clear_protocol] { Command([this, run] { run(server_); }, true); });
  return page;
}

}  // namespace corvane
