% Benchmark of the built-in rule base, run by hand:
%
%   tools/make-rule-bench-meeting --minutes 60 > /tmp/meeting60.pl
%   tools/make-rule-bench-meeting --minutes 5 > /tmp/meeting5.pl
%   swipl -q bench/rules_bench.pl -- /tmp/meeting5.pl /tmp/meeting60.pl
%
% For each meeting: the facts are asserted the host's way (mode half_realtime),
% then init is timed, then main_step over every step, with the median and the
% 99th percentile of one step.  Steps print their decisions to a null stream.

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

bench(File) :-
    clear_meeting,
    assert_file(File),
    assertz(rule_configuration_user(s_mode, half_realtime)),
    open_null_stream(Null),
    statistics(cputime, C0),
    with_output_to(string(_), init),
    statistics(cputime, C1),
    InitMs is (C1 - C0) * 1000,
    findall(T, step_time(T), Ts),
    with_output(Null, time_steps(Ts, Times, 0, Changed)),
    close(Null),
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

main(Files) :-
    load_rule_base,
    forall(member(F, Files), bench(F)).
