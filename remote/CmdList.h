#pragma once
// TCmdList walks the command tree over the bytes of incoming messages and
// drives the nodes: it recognises headers (":" between levels, ";" between
// commands), hands arguments to the argument nodes, runs settings and
// queries, and separates reply values.
//
//   message = command { ";" command }
//   command = header { ":" header } [ blank argument { "," argument } | "?" ]
//
// A header after ";" is looked up at the level of the previous command first,
// then at the levels above it (a leading ":" does not return to the root).
// Replies of several arguments are separated by ",". A query's reply that
// more of the message follows gets ";" after it ("*SRE?;*WAI" answers "96;",
// "*SRE?;*ESE?" answers "96;255"); blanks and one ";" at the end of a message
// are not more input ("*SRE?;" answers "96").
//
// The list is incremental: each Parse call consumes what the input channel
// holds and keeps its place, so a message may come in pieces (EndOfMessage
// only with the last) and a reply may go out in pieces. The result does not
// depend on where a message is split. Errors 6, 8 and 9 reset the list and
// drop the rest of the message. Between messages the list is at the root.
#include "remote/Commands488.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class TCmdList {
public:
    // The list owns the tree.
    explicit TCmdList(std::unique_ptr<TCommandBase> AFirst);
    virtual ~TCmdList();
    TCmdList(const TCmdList&) = delete;
    TCmdList& operator=(const TCmdList&) = delete;

    TCommandBase* First() const { return FFirst.get(); }
    // Node in work.
    TCommandBase* Current = nullptr;
    // Token being collected.
    QByteArray CurString;
    // Execution step: 0 parsing, 2 execute header, 4 put a value separator,
    // 5 execute argument, 7 reply argument.
    int32_t State = 0;
    // What the next token must be: 2 first header or sub-header, 1 header
    // after ";", 3 ":" after a header with sub-headers, 7 blank or "?" after
    // a header with arguments (5 blank only, 6 "?" only), 8 "," before the
    // next argument, 9 ";" after a command.
    int32_t NextParse = 2;
    bool ParseUp = false;
    int32_t ErrorCode = 0;
    QByteArray ErrorInfo;

    // --- virtual operations, in slot order ---
    // Back to the root: Current = First, State 0, NextParse 2.
    virtual void Reset();
    // ErrorCode := ACode, then the interpreter's error report.
    virtual void Error(uint16_t ACode, uint16_t AnInfo, QByteArray& AText);
    // One step over the input. ApplState is the application state the
    // options of the nodes are tested against.
    virtual void Parse(TIOBase* InBuf, TIOBase* OutBuf, bool EndOfMessage, uint16_t ApplState);

    // The token reader: the look-ahead byte when it is in Set (a look-ahead
    // outside Set is passed over), then bytes while they are in Set; the first
    // byte outside stays in LastByte. False with the partial token in S when
    // the channel ran empty and EOM is False; else True when S is not empty.
    bool ParseBuf(QByteArray& S, TIOBase* InBuf, bool EOM, const TByteSet& Set);

    // The long form of every top-level header, each followed by ";".
    void GetCommandHeaders(QByteArray& HlpStr) const;
    // The settings dump: a message that, sent back, sets the values the tree
    // holds now ("*SRE 255;*ESE 255;DeBuG:RePlyERror OFF"). It sets nothing:
    // each argument that can be set and queried (options together containing
    // every bit of AState) gives its value through its answer call (all
    // states) into ATempBuf; nodes marked out of the dump, and headers left
    // without a value, are left out. NrOfBytes is the length of SetStr.
    void GetSettings(QByteArray& SetStr, uint16_t& NrOfBytes, uint16_t AState, TIOBase* ATempBuf);

    // At the root, between messages.
    bool AtRoot() const;
    // What was read so far ends inside a quoted text: a string argument's, or
    // one passed over (also in a message's dropped rest). The message's end
    // would drop it with an error.
    bool InQuotedText() const;
    // What was read so far ends with a quote that closes a text begun in it
    // unless the next byte is the quote again (a doubled quote).
    bool MayCloseText() const;

    // A quoted text that the input read so far ends in (InQuotedText or
    // MayCloseText), for dropping it when its sender cannot go on with it
    // now, and for passing over the rest of it later (ResumeText).
    struct TOpenText {
        char Quote = 0;      // 0: none
        int QuoteRun = 0;    // quotes that end what was read of it
        bool Dropping = false;  // it stands in the dropped rest of a message
        bool Flagged = false;   // its dropping needs no error of its own
    };
    TOpenText OpenText() const;
    // Back to the root, then (for a text) as after a command whose value is
    // passed over: the input goes on inside the text, nothing of it is read
    // as commands up to its closing quote (a separator must follow it, else
    // error 8), and a message's end inside it drops it without another error.
    // In a dropped rest, the message's rest after it is dropped too.
    void ResumeText(const TOpenText& T);
    // Drops the text the input read so far ends in, when its sender cannot go
    // on with it now (another sender came first, a line of its was too long):
    // its command is not carried out, error 5 is flagged (unless Flagged), a
    // reply separator still due goes out and the list is back at the root.
    // The result is for ResumeText with what its sender sends next.
    TOpenText DropOpenText(TIOBase* InBuf, TIOBase* OutBuf);

private:
    // Error, reset, and the rest of the message dropped.
    void Fail(uint16_t ACode, TIOBase* InBuf, bool EOM);
    void ParseHeader(TIOBase* InBuf, bool EOM, bool AfterSemicolon);
    void ParseSubHeaderColon(TIOBase* InBuf, bool EOM);
    void ParseArgumentStart(TIOBase* InBuf, bool EOM);
    void ParseArgumentSeparator(TIOBase* InBuf, bool EOM);
    void ParseCommandEnd(TIOBase* InBuf, bool EOM);
    void ClearSeparator();
    // Passes over a quoted text, from its opening quote c to its closing one;
    // false for a byte that neither opens nor belongs to one (also the byte
    // right after its closing quote).
    bool PassOverQuoted(uint8_t c);
    // The same for what is passed over after a command, and in a message's
    // dropped rest: right after a value or a query (until a text is passed
    // over), a quote inside a word (glued to the value, or after other
    // characters with no blank or comma between) opens no text, as in
    // "'Men's oil'". Prev is the byte read before c.
    // Glued: a quoted text was closed before c, and c may not follow it.
    enum class TPassed { No, Yes, Glued };
    TPassed PassOverWord(uint8_t c, uint8_t Prev);
    // Passes over what the channel holds (the look-ahead byte first when
    // WithLookAhead), following quoted texts as PassOverWord does.
    void DropInput(TIOBase* InBuf, bool WithLookAhead);
    // At the end of a message inside a passed-over text: error 5 (the text
    // is dropped), true. False when no text is open.
    bool TextLeftOpen();
    // A query's reply that more of the message follows gets ";" after it:
    // MoreInputAfterReply notes it, WriteSeparator puts it out (false while
    // the output channel refuses it).
    void MoreInputAfterReply();
    bool WriteSeparator(TIOBase* OutBuf);
    QByteArray SettingsOf(TCommandBase* AFirst, uint16_t AState, TIOBase* ATempBuf);

    std::unique_ptr<TCommandBase> FFirst;
    // The rest of a message is dropped until its end.
    bool FDropping = false;
    // The last command was a query that replied; more input after it puts
    // ";" behind the reply.
    bool FReplied = false;
    bool FSeparatorPending = false;
    // Separator after an argument or a command: commas seen, values passed
    // over, ";" seen.
    int FSepCommas = 0;
    bool FSepSkipping = false;
    bool FSepSemicolon = false;
    bool FColonSeen = false;
    // How what is passed over stands towards quoted texts.
    struct TPassOver {
        // A quoted text in it: its quote (0: none) and the quotes that end
        // what was read of it after the opening one.
        char Quote = 0;
        int QuoteRun = 0;
        // It follows a value or a query (no text passed over since): a
        // quote inside a word there opens no text ...
        bool WordRule = false;
        // ... and it is inside a word now.
        bool InWord = false;
        // The next byte passed over is the first after a value or a query
        // (or after an error): whether it is glued to it is still to be seen.
        bool Fresh = false;
        // The text in it was dropped before, with its error: its end within
        // a message's end drops it silently.
        bool Flagged = false;
    } FPass;
    // A quoted text at a header's place is being passed over.
    bool FHeaderText = false;
};

// Runs one received text through the list the way the remote thread does: the
// text goes into InBuf in pieces of what the channel takes, the last piece
// with EndOfMessage; Parse is called until each piece is used up and every
// step that needs no more input has run; the output channel is emptied into
// Reply after every call, so a reply of any length comes out whole.
void ParseText(TCmdList& List, TIOBuffer& InBuf, TIOBuffer& OutBuf, const QByteArray& Text, bool EndOfMessage,
               uint16_t ApplState, QByteArray& Reply);

// Runs a received text whose lines the link joined with ";" (Joins: where)
// as one message, the way the remote thread does: each line with the ";" of
// its join is a piece (ParseText), taken in the state StateAtLine gives at
// its start, so a REN or GTL counts from the line after it; the end of the
// message comes with the last line.
//
// With MayStayOpen, a text that ends inside a quoted text (InQuotedText) is
// left open, its end not given: the result is false, and the next text of
// the same sender goes on with it (ParseJoinedLines again), or EndMessage
// ends it (DropOpenText drops it). So is a text that ends in a quote that
// may be the first of a doubled one (MayCloseText) when it did not end with
// a line end (EndsLine false). Otherwise the end of the message comes with
// the last line and the result is true.
bool ParseJoinedLines(TCmdList& List, TIOBuffer& InBuf, TIOBuffer& OutBuf, const QByteArray& Text,
                      const std::vector<qsizetype>& Joins, const std::function<uint16_t()>& StateAtLine,
                      QByteArray& Reply, bool MayStayOpen = false, bool EndsLine = true);
// Runs the next text a sender's link read, as the remote thread does (lines
// joined, Joins: where; see ParseJoinedLines): it is left open (false) when
// it ends inside a quoted text. GoesOn: the sender's last text was left open
// and this one goes on with it, joined with ";" when that one ended with a
// line end (EndedLine), as lines read together are. EndsLine: this text
// ended with a line end.
bool ParseReadText(TCmdList& List, TIOBuffer& InBuf, TIOBuffer& OutBuf, const QByteArray& Text,
                   const std::vector<qsizetype>& Joins, bool GoesOn, bool EndedLine, bool EndsLine,
                   const std::function<uint16_t()>& StateAtLine, QByteArray& Reply);
// Gives the end of a message that was left open (a quoted text still open in
// it is dropped with its error) and brings the list back to the root.
void EndMessage(TCmdList& List, TIOBuffer& InBuf, TIOBuffer& OutBuf, uint16_t ApplState, QByteArray& Reply);

// The reads of several senders (the clients of a link) on the one command
// list, as the remote thread takes them: a read that ends inside a quoted
// text (ParseReadText) is left open for its sender's next read. A read of
// another sender drops it at once (DropOpenText: error 5, the replies before
// it go to its sender), and what its sender sends next is passed over up to
// the text's closing quote (ResumeText), unless the sender has been quiet for
// QuietMs: then it is read anew. A line of the sender too long to be read
// drops its open text too; when the line held a quote, it may have ended that
// text, or begun one: everything the sender sends is then passed over until it
// has been quiet for QuietMs (a line that such a quiet ended has had it).
// Quiet (nothing came from anyone within the link's wait) ends the open text
// (EndMessage) and forgets the dropped ones.
// A line is taken in the state it began in however it comes: the read that
// goes on with a read left open goes on in the state of that read's last
// line until its first line end, and a message left open is finished in it
// (its sender's next read, another sender, a line end alone or the quiet),
// so a REN or GTL counts from the next line as when the line came whole;
// a change of the state from elsewhere meanwhile (another sender's REN or
// GTL before the rest of a dropped text, the disconnect watch) holds for the
// rest.
class TSenderTexts {
public:
    // The list and channels of the interpreter, and what the reads go through.
    struct TContext {
        TCmdList& List;
        TIOBuffer& InBuf;
        TIOBuffer& OutBuf;
        // The replies collected for the text in work.
        QByteArray& Reply;
        // The state at the start of each line (ParseJoinedLines).
        std::function<uint16_t()> StateAtLine;
        // Replies go to this sender from now on (until its next read).
        std::function<void(uint64_t Sender)> ReplyTo;
        // Sends what Reply and the output channel hold, as one line.
        std::function<void()> Flush;
        // A new text begins (its replies are collected afresh).
        std::function<void()> BeginText;
    };

    // One read of Sender (lines joined at Joins; EndsLine: it ended with a
    // line end), at tick Now.
    void Read(const TContext& C, uint64_t Sender, const QByteArray& Text, const std::vector<qsizetype>& Joins,
              bool EndsLine, uint32_t Now, uint32_t QuietMs);
    // A line of Sender too long to be read was dropped (at tick Now);
    // QuoteLost: it held a quote. FirstByte: what it began with (0: unknown);
    // anything but the quote that ended the sender's read left open carries
    // that read's message out first, as a read would. EndedLine false: the
    // line ended without its line end (the sender quiet for the link's wait,
    // or gone): what it sends next is read anew, as after any such quiet.
    void LineTooLong(const TContext& C, uint64_t Sender, uint32_t Now, bool QuoteLost, uint8_t FirstByte = 0,
                     bool EndedLine = true);
    // Nothing came from anyone within the link's wait.
    void Quiet(const TContext& C);
    // Forgets every text (the list goes with them).
    void Clear();
    // A read is left open, and the sender whose text is passed over.
    bool TextOpen() const { return FTextOpen; }
    bool PassingOver(uint64_t Sender) const { return FDropped.count(Sender) != 0; }

private:
    // Closed: a text whose last quote may have closed it is carried out.
    void Drop(const TContext& C, uint64_t Next, bool Closed = true);
    // The open text, when its last quote may have closed it, is taken as
    // closed: its message is carried out (replies to its sender), true.
    bool CarryOut(const TContext& C, uint64_t Next);

    bool FTextOpen = false;
    uint64_t FOpenSender = 0;
    bool FOpenEndsLine = true;
    uint32_t FOpenTick = 0;
    // The state the last line of a read left open began in, and the state
    // when it was left open. Its line goes on, and its message is finished,
    // in the state it began in, however its end comes; unless the state has
    // changed since it was left open (the disconnect watch, or another
    // sender's REN or GTL before a dropped text goes on: a guard asked at the
    // moment of the act): then in the state now.
    struct TLineState {
        uint16_t AtStart = 0;
        uint16_t WhenLeft = 0;
        uint16_t Now(const TContext& C) const;
    };
    TLineState FOpen;
    // Senders whose quoted text was dropped: the text's state, whether their
    // last read ended with a line end, its tick and the state of its last
    // line. EndUnknown: a line too long came after it.
    struct TDropped {
        TCmdList::TOpenText Text;
        bool EndedLine = true;
        bool EndUnknown = false;
        uint32_t LastTick = 0;
        TLineState Line;
    };
    std::map<uint64_t, TDropped> FDropped;
};
