#pragma once

#include "core/DocumentItem.h"

#include <QDialog>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>

#include <map>

#include <QCoroTask>

#include <optional>
#include <stop_token>

class AppModel;
class PageCard;
class PageScroller;
class QLabel;
class QWidget;

// The page preview of one protected document: the pages that the server renders, in one
// vertical column. The column is virtual: the place of every page is worked out from the
// width and the few loaded images whose ratio differs from a page's, and a card widget
// exists only for the pages near the visible area, so opening costs the same for 1 page
// as for millions. A page is requested only when its card is made, and its load is
// cancelled when the card goes far out of view again; a page whose load
// failed shows "Réessayer", and stays failed until that is used. A counter shows the page
// at the centre. Closing (with "Fermer" or Escape) cancels every load and releases the
// images.
//
// Window-modal over its parent and deleted when it closes; the model must outlive it.
// Main thread.
class DocumentPreviewView : public QDialog {
    Q_OBJECT

public:
    DocumentPreviewView(AppModel& model, DocumentItem document, QWidget* parent = nullptr);
    ~DocumentPreviewView() override;

    const DocumentItem& document() const { return m_document; }
    // 1 to pageCount when it is 2 or more, else the single page 1.
    int pageTotal() const;

    const QHash<int, QImage>& pages() const { return m_pages; }
    const QSet<int>& failed() const { return m_failed; }
    std::optional<int> currentPage() const { return m_currentPage; }
    // "3 sur 12", or empty when the document has fewer than 2 pages.
    QString counterText() const;

    // Fetches page p unless it is loaded or failed; a cancelled load records nothing.
    // Never throws.
    QCoro::Task<void> loadPage(int page, std::stop_token cancellation);
    // Forgets the failure of page p and loads it again, bound to the preview but not to
    // the card.
    void retryPage(int page);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

private:
    // The column's geometry: the card width, then each page's height and top (in the
    // column's coordinates, 64 bits: millions of pages overflow an int).
    int cardWidth() const;
    int placeholderHeight() const;
    int pageHeight(int page) const;
    qint64 pageTop(int page) const;
    qint64 columnHeight() const;
    // The page whose card (or the gap under it) holds y; clamped to the first and last.
    int pageAt(qint64 y) const;
    qint64 scrollOffset() const;
    void setScrollOffset(qint64 offset);

    // Sets the scroll range after a change of size or of a page's height.
    void layoutColumn();
    // Makes the cards near the visible area (starting their loads), unmakes those far
    // from it (cancelling theirs), places the cards; then tracks the page at the centre.
    void updateVisibleCards();
    void updateCurrentPage();
    void updateCard(int page);
    // Cancels every load and releases the images.
    void stopEverything();

    AppModel& m_model;
    DocumentItem m_document;
    QHash<int, QImage> m_pages;
    QSet<int> m_failed;
    std::optional<int> m_currentPage = 1;
    bool m_stopped = false;
    // Loads started by "Réessayer": tied to the preview only.
    std::stop_source m_retryLoads;

    // The width-to-height ratio of each loaded image, by page, for the geometry.
    std::map<int, qreal> m_ratios;
    // The scroll bar counts in steps of this many pixels when the column is taller than
    // its range.
    qint64 m_scrollScale = 1;

    PageScroller* m_scroller = nullptr;
    QLabel* m_counter = nullptr;
    // The cards that exist, by page: only those near the visible area.
    std::map<int, PageCard*> m_cards;
};
