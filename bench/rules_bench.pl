% Benchmark of the built-in rule base, run by hand:
%
%   tools/make-rule-bench-meeting --minutes 60 > /tmp/meeting60.pl
%   tools/make-rule-bench-meeting --minutes 5 > /tmp/meeting5.pl
%   swipl -q bench/rules_bench.pl -- /tmp/meeting5.pl /tmp/meeting60.pl
%   swipl -q bench/rules_bench.pl -- --rt 0 /tmp/meeting5.pl
%
% For each meeting: the facts are asserted the host's way (mode half_realtime),
% then init is timed, then main_step over every step, with the median and the
% 99th percentile of one step.  Steps print their decisions to a null stream.
% With --rt QUEUE the mode is realtime: the events are handed over as their
% steps come (then import_step and real_time_generate, as the host does), and
% realtime_step decides QUEUE steps behind; a step's time is all of that.

:- initialization(main, main).

bench_dir(Dir) :-
    source_file(bench_dir(_), File),
    file_directory_name(File, BenchDir),
    file_directory_name(BenchDir, Dir).

load_rule_base :-
    bench_dir(Dir),
    atom_concat(Dir, '/rules/montavo.pl', Rules),
    atom_concat(Dir, '/rules/default-config.pl', Config),
    consult(Rules),
    consult(Config).

assert_file(File) :-
    setup_call_cleanup(open(File, read, In),
        assert_terms(In),
        close(In)).
assert_terms(In) :-
    read_term(In, Term, []),
    ( Term == end_of_file -> true
    ; assertz(Term), assert_terms(In) ).

clear_meeting :-
    forall(member(N/A, [camera/3, begin/1, end/1, step/1, event_head/2, event_start_speaking/2,
            event_stop_speaking/2]),
        ( functor(H, N, A), retractall(H) )),
    retractall(rule_configuration_user(_, _)).

% The rules' init, quiet, and the CPU it took in milliseconds.
timed_init(InitMs) :-
    statistics(cputime, C0),
    with_output_to(string(_), init),
    statistics(cputime, C1),
    InitMs is (C1 - C0) * 1000.

bench(File) :-
    clear_meeting,
    assert_file(File),
    assertz(rule_configuration_user(s_mode, half_realtime)),
    open_null_stream(Null),
    timed_init(InitMs),
    findall(T, step_time(T), Ts),
    with_output(Null, time_steps(Ts, Times, 0, Changed)),
    close(Null),
    report(File, Times, Changed, InitMs).
report(File, Times, Changed, InitMs) :-
    msort(Times, Sorted),
    length(Sorted, N),
    Mid is N // 2,
    nth0(Mid, Sorted, Median),
    P99I is min(N - 1, (N * 99) // 100),
    nth0(P99I, Sorted, P99),
    sum_list(Times, Total),
    aggregate_all(count, output(_, _, _), Kept),
    format("~w: steps ~D, decisions ~D (kept ~D), init ~1f ms, step median ~3f ms, p99 ~3f ms, all steps ~1f s~n",
        [File, N, Changed, Kept, InitMs, Median, P99, Total / 1000]).

with_output(Stream, Goal) :-
    current_output(Old),
    setup_call_cleanup(set_output(Stream), Goal, set_output(Old)).

time_steps([], [], Changed, Changed).
time_steps([T|Ts], [Ms|Times], C0, Changed) :-
    statistics(cputime, A),
    ( main_step(T, _) -> C1 is C0 + 1 ; C1 = C0 ),
    statistics(cputime, B),
    Ms is (B - A) * 1000,
    time_steps(Ts, Times, C1, Changed).

main(['--rt', QueueText|Files]) :-
    !,
    atom_number(QueueText, Queue),
    load_rule_base,
    forall(member(F, Files), bench_rt(F, Queue)).
main(Files) :-
    load_rule_base,
    forall(member(F, Files), bench(F)).

bench_rt(File, Queue) :-
    clear_meeting,
    setup_call_cleanup(open(File, read, In), read_terms(In, Terms), close(In)),
    partition([T]>>(functor(T, Name, 2), sub_atom(Name, 0, _, _, event_)), Terms, Events0, Facts),
    forall(member(F, Facts), assertz(F)),
    assertz(rule_configuration_user(s_mode, realtime)),
    findall(T-E, ( member(E, Events0), arg(1, E, T) ), Keyed),
    keysort(Keyed, Events),
    open_null_stream(Null),
    timed_init(InitMs),
    findall(T, step_time(T), Ts),
    step(S),
    Lag is Queue * S,
    with_output(Null, time_rt_steps(Ts, Events, Lag, Times, 0, Changed)),
    close(Null),
    report(File, Times, Changed, InitMs).
read_terms(In, Terms) :-
    read_term(In, T, []),
    ( T == end_of_file -> Terms = [] ; Terms = [T|Rest], read_terms(In, Rest) ).
time_rt_steps([], _, _, [], Changed, Changed).
time_rt_steps([T|Ts], Events, Lag, [Ms|Times], C0, Changed) :-
    statistics(cputime, A),
    due(Events, T, Due, Rest),
    forall(member(_-E, Due), assertz(E)),
    ( Due == [] -> true ; import_step ),
    real_time_generate(T),
    D is T - Lag,
    ( D >= 0, realtime_step(D, _) -> C1 is C0 + 1 ; C1 = C0 ),
    statistics(cputime, B),
    Ms is (B - A) * 1000,
    time_rt_steps(Ts, Rest, Lag, Times, C1, Changed).
due([T0-E|Es], T, [T0-E|Due], Rest) :-
    T0 =< T,
    !,
    due(Es, T, Due, Rest).
due(Es, _, [], Es).
