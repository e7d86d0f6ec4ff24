#pragma once

#include "models/contact.h"

#include <QList>
#include <QSet>

namespace selvarin {

// The order of the direct-message list: pinned contacts first; then the most
// recent activity first, a contact without a readable last-activity time
// sinking to the bottom; equal times by the lower-cased full name. The sort is
// stable, so contacts that compare equal keep the order the service gave.
void sortContacts(QList<Contact>& contacts, const QSet<qint64>& pinned);

// Moves the contact at `index` to its place in an otherwise sorted list and
// returns its new index. One new message changes one contact, so this costs a
// binary search instead of reading every contact's time again.
qsizetype repositionContact(QList<Contact>& contacts, qsizetype index, const QSet<qint64>& pinned);

// A contact's last-activity time in milliseconds since the epoch; 0 when it
// has none or it cannot be read (a time without a zone is local time).
qint64 contactActivityMs(const Contact& contact);

} // namespace selvarin
