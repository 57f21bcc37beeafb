/*
 * Picks the wording by the exception's dynamic type: a KorvelanApiException goes to apiErrorText,
 * any other has its what() passed to UiStrings::serverError.
 */
#include "application/app/people/people_errors.h"

#include "application/api/korvelan_api_exception.h"
#include "application/components/api_error_text.h"
#include "application/i18n/ui_strings.h"

namespace korvelan {

QString peopleErrorText(const std::exception& failure) {
    if (const auto* api = dynamic_cast<const KorvelanApiException*>(&failure)) return apiErrorText(*api);
    return UiStrings::serverError(QString::fromUtf8(failure.what()));
}

}  // namespace korvelan
