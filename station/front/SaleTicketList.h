#pragma once

// The ticket book's tickets, newest first. Copies share the tickets, and a sale put in front of
// the newest copy neither copies nor moves the others, so it costs the same however long the
// book is. A list never changes: a reader's copy keeps the tickets it had.

#include "station/core/SaleTicket.h"

#include <cstddef>
#include <deque>
#include <iterator>
#include <memory>
#include <vector>

#include <QSet>
#include <QString>

namespace station {

class SaleTicketList
{
public:
    class const_iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = SaleTicket;
        using difference_type = std::ptrdiff_t;
        using pointer = const SaleTicket *;
        using reference = const SaleTicket &;

        const_iterator() = default;
        const_iterator(const SaleTicketList *list, std::size_t at) : m_list(list), m_at(at) {}
        reference operator*() const { return (*m_list)[m_at]; }
        pointer operator->() const { return &(*m_list)[m_at]; }
        reference operator[](difference_type n) const { return *(*this + n); }
        const_iterator &operator++()
        {
            ++m_at;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator old = *this;
            ++m_at;
            return old;
        }
        const_iterator &operator--()
        {
            --m_at;
            return *this;
        }
        const_iterator operator--(int)
        {
            const_iterator old = *this;
            --m_at;
            return old;
        }
        const_iterator &operator+=(difference_type n)
        {
            m_at += n;
            return *this;
        }
        const_iterator &operator-=(difference_type n)
        {
            m_at -= n;
            return *this;
        }
        friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
        friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
        friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const const_iterator &a, const const_iterator &b)
        {
            return static_cast<difference_type>(a.m_at) - static_cast<difference_type>(b.m_at);
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b)
        {
            return a.m_at == b.m_at;
        }
        friend auto operator<=>(const const_iterator &a, const const_iterator &b)
        {
            return a.m_at <=> b.m_at;
        }

    private:
        const SaleTicketList *m_list = nullptr;
        std::size_t m_at = 0;
    };

    SaleTicketList() = default;
    // Not explicit: any list of tickets, newest first, stands for a book.
    SaleTicketList(std::vector<SaleTicket> newestFirst);

    bool empty() const { return m_size == 0; }
    std::size_t size() const { return m_size; }
    // 0 is the newest.
    const SaleTicket &operator[](std::size_t at) const
    {
        return m_shared->oldestFirst[m_size - 1 - at];
    }
    const SaleTicket &front() const { return (*this)[0]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, m_size}; }

    // This list with the ticket in front and without any older entry of the same id.
    SaleTicketList withFirst(const SaleTicket &ticket) const;

    bool operator==(const SaleTicketList &other) const;

private:
    // Shared by the copies. Only the list holding every ticket appends to it, so what a shorter
    // copy sees never changes; a deque keeps the tickets in place as it grows.
    struct Shared
    {
        std::deque<SaleTicket> oldestFirst;
        QSet<QString> ids;
    };

    std::shared_ptr<Shared> m_shared;
    std::size_t m_size = 0;
};

} // namespace station
