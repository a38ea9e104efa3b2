/*
 * Turns a command line into checked option values and runs one command. run_program picks a
 * CommandSpec by its first word, and run_command drives an Arguments through parse, then help,
 * then check, then the spec's run. Values are stored under the option's name, or under its same_as
 * target for an alias, so an alias shares its target's checks and lookups. Errors from any step go
 * to report, which prints them under the command's name and returns the error's exit code. The
 * *_option and *_check builders fill the records a CommandSpec lists.
 */
#include "base/host.h"
#include "base/cli.h"

#include <cstdio>
#include <cstdlib>

namespace kmov {

// Every other builder starts here and then overwrites the type, so a flag is whatever Option's
// default type is.
Option flag_option(std::string name, std::string help) {
    Option option;
    option.name = std::move(name);
    option.help = std::move(help);
    return option;
}

Option text_option(std::string name, std::string value_name, std::string help) {
    Option option = flag_option(std::move(name), std::move(help));
    option.type = OptionType::text;
    option.value_name = std::move(value_name);
    return option;
}

// `fallback` is what value() returns when the option is not given at all.
Option whole_option(std::string name, std::string value_name, std::string help, double min,
                    double max, std::string takes, std::string fallback) {
    Option option = text_option(std::move(name), std::move(value_name), std::move(help));
    option.type = OptionType::whole;
    option.min = min;
    option.max = max;
    option.takes = std::move(takes);
    option.fallback = std::move(fallback);
    return option;
}

// Built through whole_option so the range and `takes` message are shared; only the type changes.
Option real_option(std::string name, std::string value_name, std::string help, double min,
                   double max, std::string takes) {
    Option option = whole_option(std::move(name), std::move(value_name), std::move(help), min, max,
                                 std::move(takes));
    option.type = OptionType::real;
    return option;
}

Option choice_option(std::string name, std::string value_name, std::string help,
                     std::vector<std::string> words, std::string takes) {
    Option option = text_option(std::move(name), std::move(value_name), std::move(help));
    option.type = OptionType::choice;
    option.words = std::move(words);
    option.takes = std::move(takes);
    return option;
}

Option checked_option(std::string name, std::string value_name, std::string help,
                      bool (*accepts)(const std::string &), std::string takes) {
    Option option = text_option(std::move(name), std::move(value_name), std::move(help));
    option.accepts = accepts;
    option.takes = std::move(takes);
    return option;
}

Option alias_option(std::string name, std::string target, std::string value_name,
                    std::string help) {
    Option option = text_option(std::move(name), std::move(value_name), std::move(help));
    option.same_as = std::move(target);
    return option;
}

// Bounds are inclusive. The other checks carry max SIZE_MAX only to fill the record, and check()
// never reads it for them.
Check positionals_check(size_t min, size_t max, std::string message) {
    return {Check::positionals, {}, min, max, std::move(message)};
}

Check required_check(std::string option, std::string message) {
    return {Check::required, {std::move(option)}, 0, SIZE_MAX, std::move(message)};
}

// Exclusive allows neither option; one_of below demands exactly one.
Check exclusive_check(std::string a, std::string b, std::string message) {
    return {Check::exclusive, {std::move(a), std::move(b)}, 0, SIZE_MAX, std::move(message)};
}

Check one_of_check(std::string a, std::string b, std::string message) {
    return {Check::one_of, {std::move(a), std::move(b)}, 0, SIZE_MAX, std::move(message)};
}

namespace {

// Whether `text` is a value `option` takes: of its type, in its range, and
// accepted by its own test.
bool takes_value(const Option &option, const std::string &text) {
    switch (option.type) {
    case OptionType::flag:
    case OptionType::text:
        break;
    case OptionType::whole: {
        // parse_unsigned also takes hex, so "0x10" is checked as 16 against min and max.
        std::optional<uint64_t> value = parse_unsigned(text);
        if (!value || static_cast<double>(*value) < option.min ||
            static_cast<double>(*value) > option.max)
            return false;
        break;
    }
    case OptionType::real: {
        char *end = nullptr;
        // The whole text must be consumed, so "1.5x" is refused. The negated range test also
        // refuses NaN, since any comparison with NaN is false.
        const double value = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !(value >= option.min && value <= option.max))
            return false;
        break;
    }
    case OptionType::choice: {
        bool found = false;
        for (const std::string &word : option.words)
            found = found || word == text;
        if (!found)
            return false;
        break;
    }
    }
    // The option's own test runs after the type test, for every type.
    return option.accepts == nullptr || option.accepts(text);
}

} // namespace

const Option *Arguments::find(const std::string &name) const {
    for (const Option &option : spec_->options)
        if (option.name == name)
            return &option;
    return nullptr;
}

Status Arguments::parse(const std::vector<std::string> &argv) {
    bool options_done = false;
    for (size_t i = 0; i < argv.size(); i++) {
        const std::string &arg = argv[i];
        // A lone "-" and any word not starting with '-' are positionals. After "--" every word is,
        // including "-x".
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            positional_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        // Help returns at once, so later words are neither parsed nor checked.
        if (arg == "--help" || arg == "-h") {
            help_ = true;
            return {};
        }
        // One or two dashes both strip to the name, so "-o" and "--o" find the same option.
        std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
        std::optional<std::string> inline_value;
        // "--offset=12" splits into "offset" and "12"; "--offset=" gives an empty value.
        if (size_t eq = name.find('='); eq != std::string::npos) {
            inline_value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        const Option *option = find(name);
        if (option == nullptr)
            return usage_error("unknown option '" + arg + "' (see kmov " + spec_->name +
                               " --help)");
        // An alias writes under its target's name, so check() and value() see the target as given.
        const std::string &key = option->same_as.empty() ? option->name : option->same_as;
        if (option->type == OptionType::flag) {
            if (inline_value)
                return usage_error("option " + arg.substr(0, arg.find('=')) + " takes no value");
            // A flag is recorded with an empty value; its presence in values_ is what marks it.
            values_[key] = "";
        } else if (inline_value) {
            values_[key] = *inline_value;
        } else if (i + 1 < argv.size()) {
            // The next word is taken even when it starts with '-', so "--offset -5" stores "-5",
            // which check() later refuses.
            values_[key] = argv[++i];
        } else {
            return usage_error("option " + arg + " needs a value");
        }
    }
    return {};
}

// Spec checks run in order and the first failure is reported; value checks on each option follow
// only when they all pass.
Status Arguments::check() const {
    for (const Check &check : spec_->checks) {
        bool ok = true;
        switch (check.kind) {
        case Check::positionals:
            ok = positional_.size() >= check.min && positional_.size() <= check.max;
            break;
        case Check::required:
            // This goes through value(), so an option's fallback satisfies it, while a given but
            // empty value counts as missing.
            ok = !value(check.options[0]).empty();
            break;
        case Check::exclusive:
            ok = !(has(check.options[0]) && has(check.options[1]));
            break;
        case Check::one_of:
            // True only when exactly one of the two was given.
            ok = has(check.options[0]) != has(check.options[1]);
            break;
        }
        if (!ok)
            return usage_error(check.message);
    }
    for (const Option &option : spec_->options)
        if (has(option.name) && !takes_value(option, values_.at(option.name)))
            return usage_error("--" + option.name + " takes " + option.takes);
    return {};
}

std::string Arguments::help_text() const {
    std::string out =
        "usage: kmov " + spec_->name + " " + spec_->usage + "\n\n" + spec_->description + "\n";
    if (!spec_->options.empty()) {
        out += "\noptions:\n";
        for (const Option &option : spec_->options) {
            // One-letter options are written as they are usually typed: -o.
            std::string left = (option.name.size() == 1 ? "-" : "--") + option.name;
            if (option.type != OptionType::flag)
                left += " " + option.value_name;
            if (left.size() < 22)
                left.resize(22, ' ');
            out += "  " + left + " " + option.help + "\n";
        }
    }
    // Written out by hand in the same columns: 2 spaces, 22 for the name, 1 more, so help text
    // starts at column 25.
    return out + "  --help                 show this help\n";
}

// A given value wins even when empty; next comes the option's own fallback, and the caller's only
// when that is empty.
std::string Arguments::value(const std::string &name, const std::string &fallback) const {
    if (auto given = values_.find(name); given != values_.end())
        return given->second;
    const Option *option = find(name);
    return option != nullptr && !option->fallback.empty() ? option->fallback : fallback;
}

uint64_t Arguments::whole(const std::string &name) const {
    // Gives 0 both when the option is absent and when its text does not parse.
    return parse_unsigned(value(name)).value_or(0);
}

double Arguments::real(const std::string &name) const {
    const std::string text = value(name);
    // An empty value gives 0; any other is read as far as strtod goes.
    return text.empty() ? 0 : std::strtod(text.c_str(), nullptr);
}

Option offset_option(std::string help) {
    // The largest double stands for "no upper bound".
    return whole_option("offset", "N", std::move(help), 0, std::numeric_limits<double>::max(),
                        "a whole number of bytes");
}

std::vector<Option> progress_options() {
    return {flag_option("progress", "show progress even when stderr is not a terminal"),
            flag_option("quiet", "show no progress")};
}

bool shows_progress(const Arguments &args) {
    // --quiet beats --progress. Without either, progress shows only on a terminal.
    return !args.has("quiet") && (args.has("progress") || stderr_is_terminal());
}

int report(const std::string &command, const Error &error) {
    std::fprintf(stderr, "kmov %s: %s\n", command.c_str(), error.text().c_str());
    return error.exit_code();
}

void warn(const std::string &command, const std::string &text) {
    std::fprintf(stderr, "kmov %s: warning: %s\n", command.c_str(), text.c_str());
}

void note(const std::string &command, const std::string &text) {
    std::fprintf(stderr, "kmov %s: %s\n", command.c_str(), text.c_str());
}

int run_command(const CommandSpec &spec, const std::vector<std::string> &argv) {
    Arguments args(spec);
    // Parse errors come before help, so "--bogus --help" fails while "--help --bogus" shows help.
    if (Status parsed = args.parse(argv); !parsed)
        return report(spec.name, parsed.error());
    if (args.help()) {
        std::fputs(args.help_text().c_str(), stdout);
        return 0;
    }
    if (Status checked = args.check(); !checked)
        return report(spec.name, checked.error());
    // The command gives its own exit code, or an error that report turns into one.
    Expected<int> code = spec.run(args);
    return code ? *code : report(spec.name, code.error());
}

namespace {

void list_commands(const std::vector<const CommandSpec *> &commands, FILE *out) {
    std::fprintf(out, "usage: kmov COMMAND [ARGS...]\n\ncommands:\n");
    for (const CommandSpec *command : commands)
        std::fprintf(out, "  %-10s %s\n", command->name.c_str(), command->summary.c_str());
    std::fprintf(out, "\n'kmov COMMAND --help' describes one command; 'kmov --version' prints "
                      "kmov's version.\n");
}

} // namespace

int run_program(const std::vector<const CommandSpec *> &commands, const char *version,
                const std::vector<std::string> &argv) {
    // No command word: the list goes to stderr and the exit status is 2, as for an unknown
    // command.
    if (argv.empty()) {
        list_commands(commands, stderr);
        return 2;
    }
    const std::string &name = argv[0];
    if (name == "--help" || name == "-h" || name == "help") {
        list_commands(commands, stdout);
        return 0;
    }
    if (name == "--version") {
        std::printf("kmov %s\n", version);
        return 0;
    }
    for (const CommandSpec *command : commands)
        if (command->name == name)
            return run_command(*command, std::vector<std::string>(argv.begin() + 1, argv.end()));
    std::fprintf(stderr, "kmov: unknown command '%s'\n", name.c_str());
    list_commands(commands, stderr);
    return 2;
}

std::optional<uint64_t> parse_unsigned(const std::string &text) {
    if (text.empty())
        return std::nullopt;
    int base = 10;
    size_t start = 0;
    // The prefix needs at least one digit after it: a lone "0x" stays decimal and fails at 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start = 2;
    }
    uint64_t value = 0;
    for (size_t i = start; i < text.size(); i++) {
        int digit;
        char c = text[i];
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        // value * base + digit <= UINT64_MAX exactly when value <= (UINT64_MAX - digit) / base in
        // whole division. So "18446744073709551615" parses, while "18446744073709551616" fails at
        // its last digit.
        if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base))
            return std::nullopt;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    return value;
}

} // namespace kmov
