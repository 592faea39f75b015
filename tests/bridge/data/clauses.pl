% Lists every clause defined in module user, outside this file and the host's foreign
% predicates, as text with numbered variables: one pair per predicate, in name order, its
% clauses in their order.
user_clauses(Pairs) :-
    findall(Name/Arity,
            ( current_predicate(user:Name/Arity),
              functor(Head, Name, Arity),
              \+ predicate_property(user:Head, imported_from(_)),
              \+ predicate_property(user:Head, foreign),
              \+ own(Name) ),
            Unsorted),
    msort(Unsorted, Indicators),
    findall((Indicator, Text),
            ( member(Indicator, Indicators), clauses_text(Indicator, Text) ),
            Pairs).

clauses_text(Name/Arity, Text) :-
    functor(Head, Name, Arity),
    findall(Clause,
            ( clause(user:Head, Body), copy_term((Head :- Body), Clause),
              numbervars(Clause, 0, _) ),
            Clauses),
    format(string(Text), '~W', [Clauses, [quoted(true), numbervars(true)]]).

own(user_clauses).
own(clauses_text).
own(own).
