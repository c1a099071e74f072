#include "Directives.h"

#include "Text.h"

namespace TestEngine {
namespace {

constexpr std::string_view NullToken = "<null>";
constexpr std::string_view PathToken = "<path>";

// Splits at '|' into at most `count` fields.
std::vector<std::string_view> Fields(std::string_view text, std::size_t count) {
    std::vector<std::string_view> fields;
    while (fields.size() + 1 < count) {
        const std::size_t bar = text.find('|');
        if (bar == std::string_view::npos) {
            break;
        }
        fields.push_back(Trim(text.substr(0, bar)));
        text.remove_prefix(bar + 1);
    }
    fields.push_back(Trim(text));
    return fields;
}

// "VERDICT | OBJECT | NAME | INSTANCE": every field after the verdict may be left out.
Step ParseNotify(Step::Kind kind, std::string_view argument) {
    Step step;
    step.kind = kind;
    const std::vector<std::string_view> fields = Fields(argument, 4);
    step.verdict = static_cast<std::uint32_t>(ParseInteger(fields[0], 0));
    if (fields.size() > 1 && fields[1] != PathToken) {
        step.objectIsPath = false;
        if (fields[1] != NullToken) {
            step.object = Widen(fields[1]);
        }
    }
    if (fields.size() > 2 && fields[2] != NullToken) {
        step.threatName = std::string(fields[2]);
    }
    if (fields.size() > 3 && !fields[3].empty()) {
        step.instance = static_cast<std::int32_t>(ParseInteger(fields[3], 0));
    }
    return step;
}

Step TargetStep(Step::Kind kind, std::string_view argument) {
    Step step;
    step.kind = kind;
    step.target = Widen(Trim(argument));
    return step;
}

unsigned Milliseconds(std::string_view argument) {
    const long long value = ParseInteger(argument, 0);
    return value > 0 ? static_cast<unsigned>(value) : 0;
}

void ApplyLine(Behaviour& behaviour, std::string_view line) {
    const std::size_t space = line.find(' ');
    const std::string_view keyword = line.substr(0, space);
    // The argument keeps its inner and trailing blanks: names may need them.
    std::string_view argument =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (!argument.empty() && argument.back() == '\r') {
        argument.remove_suffix(1);
    }
    using Kind = Step::Kind;
    if (keyword == "verdict") {
        behaviour.verdict = static_cast<std::int32_t>(ParseInteger(argument, 0));
    } else if (keyword == "name") {
        behaviour.name = std::string(argument);
    } else if (keyword == "curable") {
        behaviour.curable = static_cast<std::int32_t>(ParseInteger(argument, 1));
    } else if (keyword == "cure-done") {
        behaviour.cureDone = static_cast<std::int32_t>(ParseInteger(argument, 1));
    } else if (keyword == "cure-result") {
        behaviour.cureResult = static_cast<std::int32_t>(ParseInteger(argument, 0));
    } else if (keyword == "cure-write") {
        behaviour.cureWrite = std::string(argument);
    } else if (keyword == "log-params") {
        behaviour.logParams = true;
    } else if (keyword == "honour-stop") {
        behaviour.honourStop = ParseInteger(argument, 1) != 0;
    } else if (keyword == "delay-ms") {
        behaviour.delayMs = Milliseconds(argument);
    } else if (keyword == "wait-timeout-ms") {
        behaviour.waitTimeoutMs = Milliseconds(argument);
    } else if (keyword == "steps-on") {
        const std::string_view mode = Trim(argument);
        behaviour.stepsOn = mode == "detect" ? StepsOn::Detect
                            : mode == "cure" ? StepsOn::Cure
                                             : StepsOn::Both;
    } else if (keyword == "notify") {
        behaviour.steps.push_back(ParseNotify(Kind::Notify, argument));
    } else if (keyword == "notify-thread") {
        behaviour.steps.push_back(ParseNotify(Kind::NotifyFromThread, argument));
    } else if (keyword == "wait-file") {
        behaviour.steps.push_back(TargetStep(Kind::WaitFile, argument));
    } else if (keyword == "wait-event") {
        behaviour.steps.push_back(TargetStep(Kind::WaitEvent, argument));
    } else if (keyword == "touch") {
        behaviour.steps.push_back(TargetStep(Kind::Touch, argument));
    } else if (keyword == "set-event") {
        behaviour.steps.push_back(TargetStep(Kind::SetEvent, argument));
    } else if (keyword == "sleep-ms") {
        Step step;
        step.kind = Kind::SleepMs;
        step.milliseconds = Milliseconds(argument);
        behaviour.steps.push_back(step);
    } else if (!Trim(line).empty()) {
        behaviour.unknown.emplace_back(line);
    }
}

} // namespace

Behaviour ParseDirectives(std::string_view content) {
    Behaviour behaviour;
    if (content.substr(0, DirectiveMagic.size()) != DirectiveMagic) {
        return behaviour;
    }
    std::size_t next = content.find('\n');
    while (next != std::string_view::npos) {
        content.remove_prefix(next + 1);
        next = content.find('\n');
        const std::string_view line = content.substr(0, next);
        if (Trim(line) == "#end") {
            break;
        }
        ApplyLine(behaviour, line);
    }
    return behaviour;
}

} // namespace TestEngine
