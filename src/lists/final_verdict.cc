/*
 * Turns the run's accumulated score into a finishing result, an outcome plus its log text.
 */
#include "lists/final_verdict.h"

#include "core/format.h"

namespace vorlix {

StageResult final_verdict(RunContext& context) {
    bool refused = context.total_score > context.settings.Trigger_Value;
    std::string text;
    // When list_step_reading_all has already logged the total, text stays empty and only the
    // outcome carries the verdict.
    if (!context.verdict_logged)
        text = format_text(refused ? "Total Score : %i \nMessage rejected\n\n"
                                   : "Total Score : %i \nMessage keept\n\n",
                           {context.total_score});
    return StageResult::finish(refused ? Outcome::final_reject : Outcome::final_accept, text);
}

}  // namespace vorlix
