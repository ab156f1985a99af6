#pragma once

#include <QHash>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

// Raised when a typed list is asked to take a missing (null) item. Every
// caller adds an object it has just created, so this marks a programming
// error; what() is the list's own message text.
class ListAssertion : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

// The message of most of the program's lists. Lists whose items are of
// another kind pass their own text to OwningList's constructor.
inline constexpr char WebSiteItemAssertion[] = "Added item must be an object of TWebSite class!";

// How an owning list holds its items: each in a block of its own, so that an
// item never moves (the default), or side by side in one block, which for
// small items takes less memory; an item then moves when the list grows or
// loses an item before it, so nothing may keep a pointer to one across that.
struct SeparateItems
{
};
struct AdjacentItems
{
};

// An ordered list that owns its items, indexed 0..count() - 1. Removing an
// item, clearing the list or destroying the list frees the items it holds;
// takeAt() hands one back to the caller instead. Iteration yields T *.
// Bad indexes raise std::out_of_range, except in value(). Items must not be
// added or removed while the list is being iterated.
template<typename T, typename Holding = SeparateItems>
class OwningList
{
    static constexpr bool Adjacent = std::is_same_v<Holding, AdjacentItems>;
    using Stored = std::conditional_t<Adjacent, T, std::unique_ptr<T>>;
    using Storage = std::vector<Stored>;
    static T *itemOf(const Stored &stored)
    {
        if constexpr (Adjacent)
            return const_cast<T *>(&stored);
        else
            return stored.get();
    }

public:
    class const_iterator
    {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = T *;
        using difference_type = std::ptrdiff_t;
        using pointer = T *const *;
        using reference = T *;

        const_iterator() = default;
        explicit const_iterator(typename Storage::const_iterator it) : m_it(it) {}

        T *operator*() const { return itemOf(*m_it); }
        const_iterator &operator++() { ++m_it; return *this; }
        const_iterator operator++(int) { auto old = *this; ++m_it; return old; }
        const_iterator &operator--() { --m_it; return *this; }
        const_iterator operator--(int) { auto old = *this; --m_it; return old; }
        bool operator==(const const_iterator &other) const = default;

    private:
        typename Storage::const_iterator m_it;
    };

    explicit OwningList(const char *assertionText = WebSiteItemAssertion)
        : m_assertionText(assertionText)
    {
    }
    OwningList(const OwningList &) = delete;
    OwningList &operator=(const OwningList &) = delete;
    OwningList(OwningList &&) noexcept = default;
    OwningList &operator=(OwningList &&) noexcept = default;
    ~OwningList() = default;

    // Appends the item and returns its index. A null item raises
    // ListAssertion with the list's message text and adds nothing.
    int Add(std::unique_ptr<T> item)
    {
        if (!item)
            throw ListAssertion(m_assertionText);
        if constexpr (Adjacent)
            m_items.push_back(std::move(*item));
        else
            m_items.push_back(std::move(item));
        return static_cast<int>(m_items.size()) - 1;
    }
    // The same for an item held side by side, made in place.
    int Add(T &&item)
        requires Adjacent
    {
        m_items.push_back(std::move(item));
        return static_cast<int>(m_items.size()) - 1;
    }

    int count() const { return static_cast<int>(m_items.size()); }
    bool isEmpty() const { return m_items.empty(); }
    // Room for `count` items in all, made at once. Grown at least twofold
    // when it grows: a list that gains an item or two at a time does not
    // move all its items each time.
    void reserve(int count)
    {
        const std::size_t wanted = static_cast<std::size_t>(std::max(count, 0));
        if (wanted > m_items.capacity())
            m_items.reserve(std::max(wanted, 2 * m_items.capacity()));
    }
    T *at(int index) const { return itemOf(m_items.at(checkedIndex(index))); }
    T *operator[](int index) const { return at(index); }
    // The item at `index`, or null when `index` is outside the list.
    T *value(int index) const
    {
        return index >= 0 && index < count() ? itemOf(m_items[static_cast<std::size_t>(index)]) : nullptr;
    }

    // Linear search; -1 when the item is not in the list.
    int indexOf(const T *item) const
    {
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            if (itemOf(m_items[i]) == item)
                return static_cast<int>(i);
        }
        return -1;
    }

    // Removes and frees the item at `index`.
    void remove(int index) { takeAt(index); }
    // Removes the item at `index` and gives it to the caller.
    std::unique_ptr<T> takeAt(int index)
    {
        const std::size_t i = checkedIndex(index);
        std::unique_ptr<T> item;
        if constexpr (Adjacent)
            item = std::make_unique<T>(std::move(m_items.at(i)));
        else
            item = std::move(m_items.at(i));
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(i));
        return item;
    }
    // Frees every item.
    void clear() { m_items.clear(); }

    const_iterator begin() const { return const_iterator(m_items.cbegin()); }
    const_iterator end() const { return const_iterator(m_items.cend()); }

    const char *assertionText() const { return m_assertionText; }

private:
    // Negative indexes become huge, so vector::at() rejects them too.
    static std::size_t checkedIndex(int index) { return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(index)); }

    Storage m_items;
    const char *m_assertionText;
};

// An OwningList that also counts its items by a key, so that "does the list
// hold an item equal to this one?" is a hash lookup instead of a scan: the
// poll asks it for every page and chat line of every reply. KeyOf gives an
// item's key; two items are equal exactly when their keys are. An item's key
// fields must not change while the list holds it. Add, remove, takeAt and
// clear keep the count right (the base's own are not reachable).
// A short list is scanned instead: most lists stay short, and a hash costs
// about 2 KB however few items it holds. The scan compares with a Same
// functor when one is given (it must agree with comparing the keys, without
// making them).
template<typename T, typename Key, Key (*KeyOf)(const T &), typename Same = void, typename Holding = SeparateItems>
class KeyedOwningList : private OwningList<T, Holding>
{
    using Base = OwningList<T, Holding>;

public:
    using Base::Base;
    using Base::assertionText;
    using Base::at;
    using Base::begin;
    using typename Base::const_iterator;
    using Base::count;
    using Base::end;
    using Base::indexOf;
    using Base::isEmpty;
    using Base::operator[];
    using Base::reserve;
    using Base::value;

    // Lists up to this long are scanned, longer ones counted in a hash.
    static constexpr int ScannedCount = 16;

    int Add(std::unique_ptr<T> item)
    {
        const int index = Base::Add(std::move(item)); // a null item is refused before it is counted
        countAdded(index);
        return index;
    }
    int Add(T &&item)
        requires std::is_same_v<Holding, AdjacentItems>
    {
        const int index = Base::Add(std::move(item));
        countAdded(index);
        return index;
    }
    void remove(int index) { takeAt(index); }
    std::unique_ptr<T> takeAt(int index)
    {
        std::unique_ptr<T> item = Base::takeAt(index);
        if (m_hashed) {
            const auto counted = m_counts.find(KeyOf(*item));
            if (counted != m_counts.end() && --counted.value() == 0)
                m_counts.erase(counted);
        }
        return item;
    }
    void clear()
    {
        Base::clear();
        m_counts = {};
        m_hashed = false;
    }

    // Whether the list holds an item with the same key.
    bool containsEqual(const T &item) const
    {
        if constexpr (!std::is_void_v<Same>) {
            if (!m_hashed) {
                for (const T *held : *this) {
                    if (Same{}(*held, item))
                        return true;
                }
                return false;
            }
        }
        const Key key = KeyOf(item);
        if (m_hashed)
            return m_counts.contains(key);
        for (const T *held : *this) {
            if (KeyOf(*held) == key)
                return true;
        }
        return false;
    }

private:
    void countAdded(int index)
    {
        if (m_hashed) {
            ++m_counts[KeyOf(*Base::at(index))];
        } else if (Base::count() > ScannedCount) {
            for (const T *held : *this)
                ++m_counts[KeyOf(*held)];
            m_hashed = true;
        }
    }

    QHash<Key, int> m_counts; // key -> how many items have it, once hashed
    bool m_hashed = false;
};
