#include "remote/CmdList.h"

#include "core/StrTools.h"
#include "platform/Clock.h"
#include "remote/Registers488.h"

#include <utility>

namespace {

constexpr TByteSet IdentChars = TByteSet("*").AddRange('0', '9').AddRange('A', 'Z').AddRange('a', 'z');

// Control characters and the blank; the line feed is not filler.
bool IsFiller(uint8_t c) { return c <= 32 && c != 10; }

// The next byte to look at: the look-ahead byte first (when there is one),
// then the bytes of the channel.
bool ScanByte(TIOBase* In, uint8_t& c, bool& first)
{
    if (first) {
        first = false;
        if (In->LastByte != 0) {
            c = In->LastByte;
            return true;
        }
    }
    return In->GetByte(c);
}

void Drain(TIOBase* In)
{
    uint8_t b = 0;
    if (In)
        while (In->GetByte(b)) {
        }
}

bool UsedUp(TIOBase* In) { return !In || (In->LastByte == 0 && In->IsEmpty()); }

bool IsQuote(uint8_t c) { return c == '\'' || c == '"'; }

// A byte that a quote right behind it is glued to: anything but filler, a
// separator, a quote and the line feed (and no byte at all).
bool IsWordByte(uint8_t c) { return c != 0 && c != 10 && !IsFiller(c) && c != ',' && c != ';' && !IsQuote(c); }

}  // namespace

TCmdList::TCmdList(std::unique_ptr<TCommandBase> AFirst) : FFirst(std::move(AFirst))
{
    Current = FFirst.get();
}

TCmdList::~TCmdList() = default;

void TCmdList::Reset()
{
    if (Current && State != 0)
        Current->Reset();  // a node left in the middle of its step
    Current = FFirst.get();
    CurString.clear();
    State = 0;
    NextParse = 2;
    ParseUp = false;
    ErrorCode = 0;
    ErrorInfo.clear();
    FDropping = false;
    FReplied = false;
    FSeparatorPending = false;
    ClearSeparator();
}

void TCmdList::ClearSeparator()
{
    FSepCommas = 0;
    FSepSkipping = false;
    FSepSemicolon = false;
    FColonSeen = false;
    FPass = TPassOver();
    FHeaderText = false;
}

bool TCmdList::AtRoot() const
{
    return Current == FFirst.get() && State == 0 && NextParse == 2 && CurString.isEmpty() && !FDropping &&
           !FReplied && !FSeparatorPending && FSepCommas == 0 && !FSepSkipping && !FSepSemicolon && !FColonSeen &&
           FPass.Quote == 0 && !FPass.InWord && !FPass.WordRule && !FPass.Fresh && !FHeaderText;
}

bool TCmdList::InQuotedText() const
{
    if (FPass.Quote != 0 && !(FPass.QuoteRun & 1))
        return true;
    if (State == 5 && Current)
        if (const auto* s = dynamic_cast<const TStringArg*>(Current))
            return s->InText();
    return false;
}

void TCmdList::Error(uint16_t ACode, uint16_t AnInfo, QByteArray& AText)
{
    ErrorCode = ACode;
    ReportError488(ACode, AnInfo, AText);
}

void TCmdList::Fail(uint16_t ACode, TIOBase* InBuf, bool EOM)
{
    // The rest of the message is dropped, but a quoted text in it is followed
    // (before the error report empties the channel): a text that goes on in
    // a later piece is dropped to its end too, never read as commands.
    ClearSeparator();
    FPass.Fresh = true;
    DropInput(InBuf, true);
    const TPassOver pass = FPass;
    Error(ACode, 0, ErrorInfo);
    Reset();
    Drain(InBuf);
    FDropping = !EOM;
    if (FDropping)
        FPass = pass;
}

void TCmdList::DropInput(TIOBase* InBuf, bool WithLookAhead)
{
    bool first = WithLookAhead;
    uint8_t c = 0;
    while (InBuf && ScanByte(InBuf, c, first))
        PassOverWord(c, InBuf->PrevByte);
}

bool TCmdList::MayCloseText() const
{
    if (FPass.Quote != 0)
        return FPass.QuoteRun & 1;
    if (State == 5 && Current)
        if (const auto* s = dynamic_cast<const TStringArg*>(Current))
            return s->OpenQuote() != 0 && (s->QuoteRun() & 1);
    return false;
}

TCmdList::TOpenText TCmdList::OpenText() const
{
    TOpenText t;
    if (FPass.Quote != 0) {
        t.Quote = FPass.Quote;
        t.QuoteRun = FPass.QuoteRun;
        t.Dropping = FDropping;
        t.Flagged = FDropping || FPass.Flagged;
    } else if (State == 5 && Current) {
        if (const auto* s = dynamic_cast<const TStringArg*>(Current)) {
            t.Quote = s->OpenQuote();
            t.QuoteRun = s->QuoteRun();
        }
    }
    return t;
}

TCmdList::TOpenText TCmdList::DropOpenText(TIOBase* InBuf, TIOBase* OutBuf)
{
    const TOpenText t = OpenText();
    if (t.Quote != 0 && !t.Flagged)
        Error(pe488NoStringEnd, 0, ErrorInfo);
    WriteSeparator(OutBuf);
    Reset();
    Drain(InBuf);
    return t;
}

void TCmdList::ResumeText(const TOpenText& T)
{
    Reset();
    if (T.Quote == 0)
        return;
    // As after a command whose value was passed over: to the text's closing
    // quote, then a separator.
    NextParse = 9;
    FPass.Quote = T.Quote;
    FPass.QuoteRun = T.QuoteRun;
    FPass.Flagged = true;
    FSepSkipping = true;
    FDropping = T.Dropping;
}

TCmdList::TPassed TCmdList::PassOverWord(uint8_t c, uint8_t Prev)
{
    if (FPass.Fresh) {
        // The first byte looked at: glued to what was read before it?
        FPass.Fresh = false;
        FPass.WordRule = true;
        FPass.InWord = IsWordByte(Prev);
    }
    bool glued = false;
    if (FPass.Quote != 0) {
        if (PassOverQuoted(c))
            return TPassed::Yes;
        // After a text passed over, every quote opens one again (also in a
        // dropped rest, where c is passed over all the same), but nothing
        // may be glued to it.
        FPass.WordRule = false;
        FPass.Flagged = false;
        glued = !MayFollowText(c);
    }
    if (IsQuote(c) && !(FPass.WordRule && FPass.InWord)) {
        PassOverQuoted(c);
        return glued ? TPassed::Glued : TPassed::Yes;
    }
    // A quote inside a word stays in it.
    FPass.InWord = FPass.WordRule && (IsWordByte(c) || IsQuote(c));
    return glued ? TPassed::Glued : TPassed::No;
}

bool TCmdList::ParseBuf(QByteArray& S, TIOBase* InBuf, bool EOM, const TByteSet& Set)
{
    if (InBuf && InBuf->LastByte != 0 && Set.Has(InBuf->LastByte))
        S.append(char(InBuf->LastByte));
    bool ended = false;
    uint8_t b = 0;
    while (InBuf && InBuf->GetByte(b)) {
        if (!Set.Has(b)) {
            ended = true;
            break;
        }
        S.append(char(b));
    }
    if (!ended && !EOM)
        return false;
    return !S.isEmpty();
}

void TCmdList::Parse(TIOBase* InBuf, TIOBase* OutBuf, bool EndOfMessage, uint16_t ApplState)
{
    ErrorCode = 0;
    if (!FFirst || !Current) {
        Fail(pe488ParserError, InBuf, EndOfMessage);
        return;
    }
    if (FDropping) {
        DropInput(InBuf, false);
        if (EndOfMessage)
            Reset();
        return;
    }
    // The ";" after a query's reply that more of the message follows, once
    // the end of that command is read: while it is still being read, what
    // comes may yet be an error that drops the rest of the message (and the
    // separator with it), wherever the input was cut.
    if (!(State == 0 && NextParse == 9) && !WriteSeparator(OutBuf))
        return;
    if (State != 0) {
        switch (State) {
        case 2: {
            // A header with arguments that ends a piece runs once the next
            // piece (or the message's end) tells whether an argument follows:
            // it may look at the input for that.
            const TCommandBase* args = Current->SubCmd();
            if (args && args->UpperLong().isEmpty() && !EndOfMessage && UsedUp(InBuf))
                break;
            State = Current->ExecProc(InBuf, EndOfMessage, ApplState);
            if (State == 0) {
                const TCommandBase* child = Current->SubCmd();
                if (!child)
                    NextParse = 9;
                else if (!child->UpperLong().isEmpty())
                    NextParse = 3;
                else
                    NextParse = child->Exec ? 7 : 9;
            }
            break;
        }
        case 5:
            State = Current->ExecProc(InBuf, EndOfMessage, ApplState);
            if (State == rc488IllegalSyntax) {
                // A value with something glued to it: not carried out.
                State = 0;
                Fail(pe488IllegalSyntax, InBuf, EndOfMessage);
                return;
            }
            if (State == 0) {
                NextParse = Current->Next() ? 8 : 9;
                FPass.Fresh = true;  // a quote glued to the value is part of a word
            }
            break;
        case 7:
            if (!OutBuf) {
                Fail(pe488ParserError, InBuf, EndOfMessage);
                return;
            }
            State = Current->AnswerProc(OutBuf, ApplState);
            if (State == 0) {
                if (Current->Next()) {
                    State = 4;
                } else {
                    NextParse = 9;
                    FReplied = true;
                    FPass.Fresh = true;  // a quote glued to the query is part of a word
                }
            }
            break;
        case 4:
            if (!OutBuf) {
                Fail(pe488ParserError, InBuf, EndOfMessage);
                return;
            }
            if (OutBuf->PutByte(',')) {
                Current = Current->Next();
                State = 7;
            }
            break;
        default:
            Fail(pe488ParserError, InBuf, EndOfMessage);
            return;
        }
    } else {
        switch (NextParse) {
        case 1:
        case 2:
            ParseHeader(InBuf, EndOfMessage, NextParse == 1);
            break;
        case 3:
            ParseSubHeaderColon(InBuf, EndOfMessage);
            break;
        case 5:
        case 6:
        case 7:
            ParseArgumentStart(InBuf, EndOfMessage);
            break;
        case 8:
            ParseArgumentSeparator(InBuf, EndOfMessage);
            break;
        case 9:
            ParseCommandEnd(InBuf, EndOfMessage);
            break;
        default:
            Fail(pe488ParserError, InBuf, EndOfMessage);
            return;
        }
    }
    // The message is used up: the next one starts again at the top level.
    if (EndOfMessage && State == 0 && UsedUp(InBuf)) {
        WriteSeparator(OutBuf);
        Reset();
    }
}

bool TCmdList::WriteSeparator(TIOBase* OutBuf)
{
    if (!FSeparatorPending || !OutBuf)
        return true;
    if (!OutBuf->PutByte(';'))
        return false;
    FSeparatorPending = false;
    return true;
}

void TCmdList::MoreInputAfterReply()
{
    if (FReplied) {
        FReplied = false;
        FSeparatorPending = true;
    }
}

void TCmdList::ParseHeader(TIOBase* InBuf, bool EOM, bool AfterSemicolon)
{
    // A quoted text at a header's place is read to its closing quote as one
    // unit: no header, an invalid command once it is read (or the message
    // ends in it), nothing inside it looked at.
    if (!FHeaderText && CurString.isEmpty() && InBuf && IsQuote(InBuf->LastByte))
        FHeaderText = true;
    if (!FHeaderText) {
        const bool complete = ParseBuf(CurString, InBuf, EOM, IdentChars);
        if (CurString.isEmpty() && InBuf && IsQuote(InBuf->LastByte)) {
            FHeaderText = true;
        } else if (!complete) {
            return;
        }
    }
    if (FHeaderText) {
        bool first = true;
        uint8_t c = 0;
        bool closed = false;
        while (InBuf && ScanByte(InBuf, c, first))
            if (!PassOverQuoted(c)) {
                closed = true;
                break;
            }
        if (closed || EOM)
            Fail(pe488InvalidCommand, InBuf, EOM);
        return;
    }
    const QByteArray token = UpperCaseExA(CurString);
    auto matches = [&token](const TCommandBase* n) { return token == n->UpperLong() || token == n->UpperShort(); };
    TCommandBase* found = nullptr;
    if (!AfterSemicolon) {
        for (TCommandBase* n = Current; n && !found; n = n->Next())
            if (matches(n))
                found = n;
    } else {
        // The level of the previous command first, then the levels above it.
        for (TCommandBase* level = Current; level && !found; level = level->Owner) {
            TCommandBase* first = level->Owner ? level->Owner->SubCmd() : FFirst.get();
            for (TCommandBase* n = first; n && !found; n = n->Next())
                if (matches(n))
                    found = n;
        }
    }
    if (!found) {
        Fail(pe488InvalidCommand, InBuf, EOM);
        return;
    }
    CurString.clear();
    Current = found;
    State = 2;
}

void TCmdList::ParseSubHeaderColon(TIOBase* InBuf, bool EOM)
{
    // Anything before the ":" is passed over without an error.
    bool first = true;
    uint8_t c = 0;
    while (ScanByte(InBuf, c, first)) {
        if (!FColonSeen && (FPass.Quote != 0 || IsQuote(c))) {
            // A quoted text there is no sub-header: it is read to its
            // closing quote as one unit, then the command is refused.
            if (PassOverQuoted(c))
                continue;
            Fail(pe488IllegalSyntax, InBuf, EOM);
            return;
        }
        if (c == ':') {
            FColonSeen = true;
        } else if (FColonSeen) {
            FColonSeen = false;
            Current = Current->SubCmd();
            NextParse = 2;
            return;  // c, the sub-header's first character, stays the look-ahead
        }
    }
    if (EOM && FPass.Quote != 0) {
        Fail(pe488IllegalSyntax, InBuf, EOM);
        return;
    }
    if (EOM && FColonSeen) {
        FColonSeen = false;
        Current = Current->SubCmd();
        NextParse = 2;
    }
}

void TCmdList::ParseArgumentStart(TIOBase* InBuf, bool EOM)
{
    const uint8_t c = InBuf ? InBuf->LastByte : 0;
    if (c == 0 && UsedUp(InBuf) && !EOM)
        return;  // the next piece decides
    if (c == 0 && UsedUp(InBuf))
        return;  // the message ended after the header: nothing is executed
    uint8_t b = 0;
    if (c == ' ' && NextParse != 6) {
        Current = Current->SubCmd();
        State = 5;
        InBuf->GetByte(b);
    } else if (c == '?' && NextParse != 5) {
        Current = Current->SubCmd();
        State = 7;
        InBuf->GetByte(b);
    } else {
        Fail(pe488IllegalSyntax, InBuf, EOM);
    }
}

bool TCmdList::PassOverQuoted(uint8_t c)
{
    if (FPass.Quote == 0) {
        if (c != '\'' && c != '"')
            return false;
        FPass.Quote = char(c);
        FPass.QuoteRun = 0;
        return true;
    }
    // Closed when an odd number of quotes ends the text after the opening
    // one (a doubled quote stands for one inside): c is the first byte after it.
    if ((FPass.QuoteRun & 1) && char(c) != FPass.Quote) {
        FPass.Quote = 0;
        FPass.QuoteRun = 0;
        return false;
    }
    FPass.QuoteRun = char(c) == FPass.Quote ? FPass.QuoteRun + 1 : 0;
    return true;
}

void TCmdList::ParseArgumentSeparator(TIOBase* InBuf, bool EOM)
{
    bool first = true;
    uint8_t c = 0;
    while (InBuf && ScanByte(InBuf, c, first)) {
        // A quoted text left of an argument that was not parsed is passed
        // over to its closing quote; a quote glued to a value is not one.
        if (FSepCommas == 0) {
            const TPassed passed = PassOverWord(c, InBuf->PrevByte);
            if (passed == TPassed::Glued) {
                Fail(pe488IllegalSyntax, InBuf, EOM);
                return;
            }
            if (passed == TPassed::Yes)
                continue;
        }
        if (IsFiller(c))
            continue;
        if (c == ',') {
            if (FSepCommas > 0) {
                Fail(pe488IllegalSyntax, InBuf, EOM);
                return;
            }
            FSepCommas = 1;
            continue;
        }
        if (c == ';') {
            Fail(pe488IllegalSyntax, InBuf, EOM);
            return;
        }
        if (FSepCommas > 0) {
            // c, the next argument's first character, stays the look-ahead.
            ClearSeparator();
            Current = Current->Next();
            State = 5;
            return;
        }
        // What is left of an argument that was not parsed is passed over.
    }
    if (EOM && TextLeftOpen())
        return;
    if (EOM && FSepCommas > 0) {
        ClearSeparator();
        Current = Current->Next();
        State = 5;
    }
}

bool TCmdList::TextLeftOpen()
{
    if (FPass.Quote == 0 || (FPass.QuoteRun & 1))
        return false;
    // The message ended inside a text that was passed over: what it took in
    // is no command, and the controller learns so, as for a string argument
    // (once: a text that was dropped before has told it).
    if (!FPass.Flagged)
        Error(pe488NoStringEnd, 0, ErrorInfo);
    FPass.Quote = 0;
    FPass.QuoteRun = 0;
    return true;
}

void TCmdList::ParseCommandEnd(TIOBase* InBuf, bool EOM)
{
    bool first = true;
    uint8_t c = 0;
    while (InBuf && ScanByte(InBuf, c, first)) {
        if (FSepSemicolon) {
            if (IsFiller(c))
                continue;
            if (c == ';') {
                Fail(pe488IllegalSyntax, InBuf, EOM);
                return;
            }
            // c, the first character of the next command, stays the look-ahead.
            MoreInputAfterReply();
            ClearSeparator();
            NextParse = 1;
            return;
        }
        const TPassed passed = PassOverWord(c, InBuf->PrevByte);
        if (passed == TPassed::Glued) {
            Fail(pe488IllegalSyntax, InBuf, EOM);
            return;
        }
        if (passed == TPassed::Yes) {
            // A quoted text passed over (the argument of a command refused in
            // the present state, a value after the last argument) is read to
            // its closing quote: nothing inside it is a command. A quote
            // inside a word after a value or a query opens none (as in
            // "'Men's oil'"): it is left over like the rest of the word.
            MoreInputAfterReply();
            FSepSkipping = true;
            continue;
        }
        if (IsFiller(c))
            continue;
        if (c == ';') {
            FSepSemicolon = true;
            continue;
        }
        // Anything else after the command is more input too.
        MoreInputAfterReply();
        if (c == ',' && !FSepSkipping) {
            // One comma and the values behind it are passed over; two are an error.
            if (++FSepCommas >= 2) {
                Fail(pe488IllegalSyntax, InBuf, EOM);
                return;
            }
        } else {
            FSepSkipping = true;
        }
    }
    if (EOM && TextLeftOpen())
        return;
    if (EOM && FSepSemicolon) {
        ClearSeparator();
        NextParse = 1;
    }
}

void TCmdList::GetCommandHeaders(QByteArray& HlpStr) const
{
    HlpStr.clear();
    for (TCommandBase* n = FFirst.get(); n; n = n->Next()) {
        HlpStr.append(n->GetIdent(true));
        HlpStr.append(';');
    }
}

QByteArray TCmdList::SettingsOf(TCommandBase* AFirst, uint16_t AState, TIOBase* ATempBuf)
{
    auto covers = [AState](const TCommandBase* n) {
        return n->InSettingsDump && (TOptions488(n->AnswerOptions | n->ExecOptions) & AState) == AState;
    };
    QByteArray out;
    for (TCommandBase* n = AFirst; n; n = n->Next()) {
        TCommandBase* child = n->SubCmd();
        if (!covers(n) || !child)
            continue;
        QByteArray part;
        if (!child->UpperLong().isEmpty()) {
            const QByteArray sub = SettingsOf(child, AState, ATempBuf);
            if (sub.isEmpty())
                continue;
            part = n->GetIdent(true) + ':' + sub;
        } else {
            QByteArray values;
            bool complete = true;
            for (TCommandBase* a = child; a && complete; a = a->Next()) {
                if (!covers(a) || a->ExecOptions == 0 || a->AnswerOptions == 0) {
                    complete = false;
                    break;
                }
                QByteArray v;
                uint16_t code = 0;
                a->ErrorCode = 0;  // an error of an earlier setting is not this answer's
                do {
                    code = a->AnswerProc(ATempBuf, opAll);
                    uint8_t b = 0;
                    while (ATempBuf->GetByte(b))
                        v.append(char(b));
                } while (code == rc488ReplyPending);
                if (v.isEmpty() || a->ErrorCode != 0)
                    complete = false;
                if (a != child)
                    values.append(',');
                values.append(v);
            }
            if (!complete)
                continue;
            part = n->GetIdent(true) + ' ' + values;
        }
        if (!out.isEmpty())
            out.append(';');
        out.append(part);
    }
    return out;
}

void TCmdList::GetSettings(QByteArray& SetStr, uint16_t& NrOfBytes, uint16_t AState, TIOBase* ATempBuf)
{
    SetStr.clear();
    NrOfBytes = 0;
    if (!ATempBuf)
        return;
    Drain(ATempBuf);
    SetStr = SettingsOf(FFirst.get(), AState, ATempBuf);
    NrOfBytes = uint16_t(std::min<qsizetype>(SetStr.size(), 0xFFFF));
}

void ParseText(TCmdList& List, TIOBuffer& InBuf, TIOBuffer& OutBuf, const QByteArray& Text, bool EndOfMessage,
               uint16_t ApplState, QByteArray& Reply)
{
    // Every Parse call consumes input or completes a step; the bound only
    // guards against a step that would never end.
    constexpr long MaxCallsPerPiece = 1000000;
    qsizetype pos = 0;
    do {
        while (pos < Text.size() && InBuf.PutByte(uint8_t(Text[pos])))
            ++pos;
        const bool eom = EndOfMessage && pos == Text.size();
        long calls = 0;
        for (;;) {
            List.Parse(&InBuf, &OutBuf, eom, ApplState);
            uint8_t b = 0;
            while (OutBuf.GetByte(b))
                Reply.append(char(b));
            if (InBuf.IsEmpty() && InBuf.LastByte == 0 &&
                (List.State == 0 || ((List.State == 2 || List.State == 5) && !eom)))
                break;
            if (++calls >= MaxCallsPerPiece) {
                List.Reset();
                InBuf.Clear();
                break;
            }
        }
    } while (pos < Text.size());
}

bool ParseJoinedLines(TCmdList& List, TIOBuffer& InBuf, TIOBuffer& OutBuf, const QByteArray& Text,
                      const std::vector<qsizetype>& Joins, const std::function<uint16_t()>& StateAtLine,
                      QByteArray& Reply, bool MayStayOpen, bool EndsLine)
{
    qsizetype start = 0;
    for (const qsizetype j : Joins) {
        if (j < start || j >= Text.size())
            continue;
        ParseText(List, InBuf, OutBuf, Text.mid(start, j + 1 - start), false, StateAtLine(), Reply);
        start = j + 1;
    }
    if (!MayStayOpen) {
        ParseText(List, InBuf, OutBuf, Text.mid(start), true, StateAtLine(), Reply);
        return true;
    }
    // The last line without the end first: a message is read alike however
    // its end comes, and a quoted text still open waits for the rest.
    // The end belongs to the last line: it is taken in the state that line
    // began in, as when it came with it.
    const uint16_t lastLine = StateAtLine();
    ParseText(List, InBuf, OutBuf, Text.mid(start), false, lastLine, Reply);
    // A quote at the end of a read that ended no line may be the first of a
    // doubled one: the next read tells.
    if (List.InQuotedText() || (!EndsLine && List.MayCloseText()))
        return false;
    EndMessage(List, InBuf, OutBuf, lastLine, Reply);
    return true;
}

bool ParseReadText(TCmdList& List, TIOBuffer& InBuf, TIOBuffer& OutBuf, const QByteArray& Text,
                   const std::vector<qsizetype>& Joins, bool GoesOn, bool EndedLine, bool EndsLine,
                   const std::function<uint16_t()>& StateAtLine, QByteArray& Reply)
{
    if (!GoesOn || !EndedLine)
        return ParseJoinedLines(List, InBuf, OutBuf, Text, Joins, StateAtLine, Reply, true, EndsLine);
    // The line end before it joins the lines as within one read.
    std::vector<qsizetype> joins{0};
    for (const qsizetype j : Joins)
        joins.push_back(j + 1);
    return ParseJoinedLines(List, InBuf, OutBuf, ';' + Text, joins, StateAtLine, Reply, true, EndsLine);
}

void EndMessage(TCmdList& List, TIOBuffer& InBuf, TIOBuffer& OutBuf, uint16_t ApplState, QByteArray& Reply)
{
    ParseText(List, InBuf, OutBuf, QByteArray(), true, ApplState, Reply);
    if (!List.AtRoot())
        List.Reset();
}

// ---- TSenderTexts ----------------------------------------------------------

bool TSenderTexts::CarryOut(const TContext& C, uint64_t Next)
{
    // Only a text its quote may have closed: the message stands as it is.
    if (!FTextOpen || !C.List.MayCloseText())
        return false;
    FTextOpen = false;
    if (C.ReplyTo)
        C.ReplyTo(FOpenSender);
    // Finished in the state its line began in, as with its line end.
    EndMessage(C.List, C.InBuf, C.OutBuf, FOpen.Now(C), C.Reply);
    C.Flush();
    if (C.ReplyTo)
        C.ReplyTo(Next);
    return true;
}

uint16_t TSenderTexts::TLineState::Now(const TContext& C) const
{
    const uint16_t now = C.StateAtLine();
    return now == WhenLeft ? AtStart : now;
}

void TSenderTexts::Drop(const TContext& C, uint64_t Next, bool Closed)
{
    if (!FTextOpen || (Closed && CarryOut(C, Next)))
        return;
    FTextOpen = false;
    if (C.ReplyTo)
        C.ReplyTo(FOpenSender);
    const TCmdList::TOpenText text = C.List.DropOpenText(&C.InBuf, &C.OutBuf);
    C.Flush();
    if (text.Quote != 0)
        FDropped[FOpenSender] = TDropped{text, FOpenEndsLine, false, FOpenTick, FOpen};
    if (C.ReplyTo)
        C.ReplyTo(Next);
}

void TSenderTexts::LineTooLong(const TContext& C, uint64_t Sender, uint32_t Now, bool QuoteLost, uint8_t FirstByte,
                               bool EndedLine)
{
    // The sender's own text that its quote may have closed: a line that does
    // not double that quote leaves it closed.
    if (FTextOpen && Sender == FOpenSender && FirstByte != 0 && char(FirstByte) != C.List.OpenText().Quote)
        CarryOut(C, Sender);
    // A text left open cannot be read whole now (the sender's own, or
    // another sender's, whose sender spoke; a quote that may have closed the
    // sender's own was doubled by the line, or the line's start is unknown).
    Drop(C, Sender, Sender != FOpenSender);
    const auto it = FDropped.find(Sender);
    if (!EndedLine) {
        // Ended by the sender's quiet: a text the lost line may have ended or
        // begun is over, and no text of its is passed over any more.
        if (it != FDropped.end())
            FDropped.erase(it);
    } else if (it != FDropped.end()) {
        it->second.LastTick = Now;
        it->second.EndUnknown = it->second.EndUnknown || QuoteLost;
        // The lost line has ended at its line end: what the sender sends
        // next begins a line of its own.
        it->second.EndedLine = true;
    } else if (QuoteLost) {
        // Outside a text: the lost line may have begun one.
        FDropped[Sender] = TDropped{TCmdList::TOpenText(), true, true, Now, TLineState()};
    }
}

void TSenderTexts::Quiet(const TContext& C)
{
    FDropped.clear();
    if (!FTextOpen)
        return;
    FTextOpen = false;
    EndMessage(C.List, C.InBuf, C.OutBuf, FOpen.Now(C), C.Reply);
    C.Flush();
}

void TSenderTexts::Clear()
{
    FTextOpen = false;
    FDropped.clear();
}

void TSenderTexts::Read(const TContext& C, uint64_t Sender, const QByteArray& Text,
                        const std::vector<qsizetype>& Joins, bool EndsLine, uint32_t Now, uint32_t QuietMs)
{
    // Another sender's read: the open text is dropped (carried out, when its
    // quote closed it).
    if (FTextOpen && Sender != FOpenSender)
        Drop(C, Sender);
    // The same sender's read that does not double the quote that ended its
    // last read: that quote closed the text, the message stands as it is,
    // and this read is a message of its own.
    if (FTextOpen && !Text.startsWith(C.List.OpenText().Quote))
        CarryOut(C, Sender);
    // A line end alone (a read of nothing) ends such a message and is no
    // message itself; a text still open goes on in the sender's next line.
    if (Text.isEmpty()) {
        if (FTextOpen && Sender == FOpenSender)
            FOpenEndsLine = true;
        if (const auto it = FDropped.find(Sender); it != FDropped.end())
            it->second.EndedLine = true;
        return;
    }
    // Those quiet so long are forgotten (also those that have gone).
    std::erase_if(FDropped, [&](const auto& d) { return TicksSince(d.second.LastTick, Now) >= QuietMs; });
    const bool ownText = FTextOpen;
    bool endedLine = FOpenEndsLine;
    TLineState line = FOpen;
    if (const auto it = FDropped.find(Sender); it != FDropped.end()) {
        if (it->second.EndUnknown) {
            it->second.LastTick = Now;
            return;
        }
        // The read goes on inside the text dropped (its replies afresh).
        C.List.ResumeText(it->second.Text);
        endedLine = it->second.EndedLine;
        line = it->second.Line;
        FDropped.erase(it);
        FTextOpen = true;
    }
    if (!ownText) {
        C.InBuf.Clear();
        C.OutBuf.Clear();
        C.Reply.clear();
        if (C.BeginText)
            C.BeginText();
    }
    // The state is that of the start of a line: a REN (or GTL) counts from
    // the line after it, also when the lines arrived together and were joined
    // into this text. Each joined line goes in as a piece of the one message
    // (its ";" with it), so the text parses and replies as a whole. A text
    // that ends inside a quoted text waits for the rest of it from the same
    // sender (a read may end anywhere in a long write): nothing inside a text
    // is ever read as commands.
    // A read that goes on with a text left open: its first piece (the rest
    // of that line, or the line end that ended it) is taken in the state
    // that line began in (TLineState::Now), each later line in the state at
    // its start.
    bool goesOnInLine = FTextOpen;
    const std::function<uint16_t()> stateAtLine = [&]() -> uint16_t {
        line.AtStart = std::exchange(goesOnInLine, false) ? line.Now(C) : C.StateAtLine();
        return line.AtStart;
    };
    FTextOpen = !ParseReadText(C.List, C.InBuf, C.OutBuf, Text, Joins, FTextOpen, endedLine, EndsLine, stateAtLine,
                               C.Reply);
    if (FTextOpen) {
        FOpenSender = Sender;
        FOpenEndsLine = EndsLine;
        FOpenTick = Now;
        FOpen = TLineState{line.AtStart, C.StateAtLine()};
        return;
    }
    if (!C.List.AtRoot())
        C.List.Reset();
    C.Flush();
}
