#pragma once

// The sales page: today's figures, the station's recent tickets under a search, a status tab
// and a pay-method filter, and the detail card of the selected ticket.

#include "station/core/Providers.h"
#include "station/front/SalesList.h"

#include <QWidget>

#include <vector>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace station {

class SaleListHeader;
class SaleRowDelegate;
class SalesListModel;
class TicketDetailPanel;

class SalesScreen : public QWidget
{
public:
    explicit SalesScreen(ProviderContainer &container, QWidget *parent = nullptr);

    const SalesScreenState &state() const { return m_state; }
    void setTab(SaleTab tab);
    void setPayMethodFilter(std::optional<SalePayMethod> method);

    QListView *salesList() const { return m_list; }
    SalesListModel *listModel() const { return m_model; }
    QMenu *payMethodMenu() const { return m_menu; }
    TicketDetailPanel *detailPanel() const { return m_detail; }

private:
    // The constructor's steps, in the order it takes them: the title with its warning lines,
    // today's figures, the list card (search and pay-method filter, its menu, the status tabs,
    // the column heads over the list), the detail card, then the controls' connections and
    // the subscriptions with the first refresh.
    void addTitleBlock(QVBoxLayout *column);
    void addFigures(QVBoxLayout *column);
    QWidget *buildListCard();
    QHBoxLayout *buildFilterBar(QWidget *listCard);
    void buildPayMethodMenu();
    QHBoxLayout *buildTabs(QWidget *listCard);
    QVBoxLayout *buildTable(QWidget *listCard);
    QWidget *buildDetailCard();
    void connectControls();
    void followState();

    void refreshBook();
    void refreshFigures();
    // The warning of journalled settles the host can no longer confirm.
    void refreshTicketMissing();
    // How many sales are not registered with the tax agency, and why.
    void refreshFiscalBacklog();
    // The line of settles still being confirmed with the host.
    void refreshOpenSettles();
    void refreshTabs();
    void refreshList();
    void refreshSelection();

    ProviderContainer &m_container;
    SalesScreenState m_state;
    QLabel *m_todaySales;
    QLabel *m_ticketCount;
    QLabel *m_cardSales;
    QLabel *m_ticketMissing;
    QLabel *m_fiscalBacklog;
    QLabel *m_settlesConfirming;
    QLineEdit *m_search;
    QToolButton *m_payFace;
    QMenu *m_menu;
    QPushButton *m_allTab;
    QPushButton *m_paidTab;
    QStackedWidget *m_listStack;
    QListView *m_list;
    SaleRowDelegate *m_delegate;
    SaleListHeader *m_header;
    SalesListModel *m_model;
    QStackedWidget *m_detailStack;
    TicketDetailPanel *m_detail;
    std::vector<Subscription> m_subscriptions;
};

} // namespace station
