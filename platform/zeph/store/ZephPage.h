// The rows of one page of an object. Versions of an object share the rows of
// the pages they have in common: copying an object copies no rows, and a
// version copies a page's rows only when it changes them while another still
// holds them. A measured project's target lists then exist once however many
// versions readers hold, and writing its progress costs no copy of them.
//
// Reading (the const members, `Rows()`, the conversion to a const vector)
// never copies; every non-const member first makes the rows this page's own.
// Like the objects holding them, pages are guarded by the kernel's lock.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "store/ZephSchema.h"

namespace zeph {
namespace standin {

class Page {
public:
  using value_type = Row;
  using size_type = std::size_t;
  using iterator = std::vector<Row>::iterator;
  using const_iterator = std::vector<Row>::const_iterator;

  Page() = default;
  Page(std::vector<Row> rows) : rows_(std::make_shared<std::vector<Row>>(std::move(rows))) {}
  Page(std::initializer_list<Row> rows) : Page(std::vector<Row>(rows)) {}
  Page& operator=(std::vector<Row> rows) {
    rows_ = std::make_shared<std::vector<Row>>(std::move(rows));
    return *this;
  }
  Page& operator=(std::initializer_list<Row> rows) { return *this = std::vector<Row>(rows); }

  const std::vector<Row>& Rows() const { return rows_ ? *rows_ : Empty(); }
  // The rows to change, this page's own from now on.
  std::vector<Row>& Edit() {
    if (!rows_) rows_ = std::make_shared<std::vector<Row>>();
    else if (rows_.use_count() > 1) rows_ = std::make_shared<std::vector<Row>>(*rows_);
    return *rows_;
  }
  operator const std::vector<Row>&() const { return Rows(); }
  operator std::vector<Row>&() { return Edit(); }
  // Stands for these rows while any version holds them, and for nothing
  // else after (compared with owner_before): what a reader derived from the
  // rows stays valid while it names the same rows.
  std::weak_ptr<const void> Identity() const { return rows_; }
  // Whether the two share their rows (a copy not changed since).
  bool SharesRowsWith(const Page& other) const { return rows_ && rows_ == other.rows_; }

  size_type size() const { return Rows().size(); }
  bool empty() const { return Rows().empty(); }
  const Row& operator[](size_type n) const { return Rows()[n]; }
  const Row& at(size_type n) const { return Rows().at(n); }
  const Row& front() const { return Rows().front(); }
  const Row& back() const { return Rows().back(); }
  const_iterator begin() const { return Rows().begin(); }
  const_iterator end() const { return Rows().end(); }
  const_iterator cbegin() const { return Rows().begin(); }
  const_iterator cend() const { return Rows().end(); }

  Row& operator[](size_type n) { return Edit()[n]; }
  Row& at(size_type n) { return Edit().at(n); }
  Row& front() { return Edit().front(); }
  Row& back() { return Edit().back(); }
  iterator begin() { return Edit().begin(); }
  iterator end() { return Edit().end(); }
  void push_back(Row r) { Edit().push_back(std::move(r)); }
  // Iterators from the non-const begin() and end(), which made the rows
  // this page's own already.
  iterator erase(iterator first, iterator last) { return Edit().erase(first, last); }
  iterator erase(iterator pos) { return Edit().erase(pos); }
  void clear() { rows_.reset(); }
  void reserve(size_type n) { Edit().reserve(n); }
  void resize(size_type n) { Edit().resize(n); }

  friend bool operator==(const Page& a, const Page& b) { return a.rows_ == b.rows_ || a.Rows() == b.Rows(); }
  friend bool operator!=(const Page& a, const Page& b) { return !(a == b); }
  friend bool operator==(const Page& a, const std::vector<Row>& b) { return a.Rows() == b; }
  friend bool operator!=(const Page& a, const std::vector<Row>& b) { return a.Rows() != b; }
  friend bool operator==(const std::vector<Row>& a, const Page& b) { return a == b.Rows(); }
  friend bool operator!=(const std::vector<Row>& a, const Page& b) { return a != b.Rows(); }

private:
  static const std::vector<Row>& Empty() {
    static const std::vector<Row> none;
    return none;
  }
  std::shared_ptr<std::vector<Row>> rows_; // null: no rows
};

} // namespace standin
} // namespace zeph
