#pragma once
// The text a page shows for a failure of the service client, in the current
// UI language: a sentence of its own for the detail codes that have one, the
// client's own messages from the text tables with their numbers, a service
// message translated when the tables know it, and the generic failure text
// otherwise.
#include <QString>
#include <exception>

namespace korvelan {

class KorvelanApiException;

QString apiErrorText(const KorvelanApiException& error);
// Any failure of a page's work: the client's as above, another one by its
// message as given.
QString apiErrorText(const std::exception& error);
// A caught failure as above; one that is not a std::exception says nothing.
QString apiErrorText(const std::exception_ptr& failure);

}  // namespace korvelan
