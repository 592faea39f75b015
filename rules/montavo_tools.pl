% Tools for a Prolog console (not part of the built-in text): whole runs, the
% summarisation sweep, evaluation counters and test exports.  Load rules/montavo.pl
% from a console to have them.

:- module(montavo_tools,
	[ run/0,
	  runf/0,
	  summarization_step/3,
	  evaluation_estf/1,
	  evaluation_est/0,
	  evaluation_techf/1,
	  evaluation_tech/0,
	  test_person_rule/2,
	  test_person_rule/3,
	  test_person_rulef/3,
	  test_person_activityf/2,
	  export_virtual_camera_rectangles/0,
	  export_all/0
	]).
:- use_module(montavo_base).
:- meta_predicate with_output_file(+, 0).

% ---------------------------------------------------------------------------
% Offline tools, called from a Prolog console
% ---------------------------------------------------------------------------

%!	run
%
%	The whole decision run; a step that fails changes nothing.

run :-
	init_main,
	run_main.
run_main :-
	run_main(_).
% Also gives the time during which a camera (not the empty one) is shown.
run_main(Length) :-
	begin(B),
	end(E),
	step(S),
	run_steps(B, E, S, 0, Length).
run_steps(T, E, S, Length0, Length) :-
	( T > E -> Length = Length0
	; ( main_step(T, _) -> true ; true ),
		( T < E, last_output(T, C), C >= 0 -> Length1 is Length0 + S ; Length1 = Length0 ),
		T1 is T + S,
		run_steps(T1, E, S, Length1, Length) ).

%!	runf
%
%	run/0 with the output written to "output.pl".

runf :-
	runf('output.pl').
runf(File) :-
	with_output_file([File], run).
% Goal with its output in the file whose name is the parts joined.
with_output_file(Parts, Goal) :-
	atomic_list_concat(Parts, File),
	setup_call_cleanup(open(File, write, Stream),
		with_output_stream(Stream, Goal),
		close(Stream)).
with_output_stream(Stream, Goal) :-
	current_output(Old),
	setup_call_cleanup(set_output(Stream), once(Goal), set_output(Old)).

%!	summarization_step(+From, +To, +Increment)
%
%	A whole run for every summarisation threshold from From to To.

summarization_step(From, To, Increment) :-
	forall(threshold_value(From, To, Increment, A),
		with_output_file([output_, A, '.pl'], summarization_run(A))).
threshold_value(From, To, Increment, A) :-
	Increment > 0,
	threshold_value_from(From, To, Increment, A).
threshold_value_from(A0, To, Increment, A) :-
	A0 =< To,
	( A = A0
	; A1 is A0 + Increment,
		threshold_value_from(A1, To, Increment, A) ).
summarization_run(A) :-
	init_main,
	forall(member(Key, [c_summarization1, c_summarization2, c_summarization3]),
		( retractall(temp_configuration(Key, _)),
		assertz(temp_configuration(Key, A)) )),
	run_main(Length),
	export(result, 0, [(treshold, A), (length, Length)]).

% The decisions of the run, oldest first, as Time-Camera: from the record of
% every decision since init_main (decision/2), since the garbage collector thins
% the history that the rules themselves use.
run_decisions(Decisions) :-
	findall(T-C, decision(T, C), Decisions0),
	( Decisions0 \== [] -> Decisions = Decisions0
	; findall(T-C, output(T, C, _), Newest),
		reverse(Newest, Decisions) ).
% Shots: runs of one camera, as shot(Start, Camera), oldest first.
run_shots(Shots) :-
	run_decisions(Decisions),
	collapse_shots(Decisions, none, Shots).
collapse_shots([], _, []).
collapse_shots([T-C|Ds], Last, Shots) :-
	( C == Last -> collapse_shots(Ds, Last, Shots)
	; Shots = [shot(T, C)|Shots1], collapse_shots(Ds, C, Shots1) ).
counter_clear(Names) :-
	forall(member(N, Names), ( retractall(eval_value(N, _)), assertz(eval_value(N, 0)) )).
counter_add(Name) :-
	( retract(eval_value(Name, V)) -> V1 is V + 1 ; V1 = 1 ),
	assertz(eval_value(Name, V1)).
counter(Name, V) :-
	( eval_value(Name, V0) -> V = V0 ; V = 0 ).
print_counters(Names) :-
	forall(member(N, Names), ( counter(N, V), write(N), write(' '), write(V), nl )).
print_percent(Name, Hits, All) :-
	write(Name),
	write('_percent '),
	( All =:= 0 -> write(error) ; P is 100 * Hits / All, write(P) ),
	nl.

%!	evaluation_estf(+Name)
%
%	evaluation_est/0 written to Name.est.txt.

evaluation_estf(Name) :-
	with_output_file([Name, '.est.txt'], evaluation_est).

%!	evaluation_est
%
%	Prints the shot statistics of the recorded decisions.

evaluation_est :-
	shot_counters(Names),
	counter_clear(Names),
	run_shots(Shots),
	step(S),
	count_shot_changes(Shots, none, S),
	print_counters(Names),
	counter(shot_count, Count),
	findall(V, ( member(N, [shot_short, shot_long, shot_vsp, shot_vpr, shot_move]), counter(N, V) ), Vs),
	sum_list(Vs, Sum),
	print_percent(shot_count, Sum, Count).
shot_counters([shot_count, shot_short, shot_long, shot_vsp, shot_vpr, shot_move]).
% Each change from shot F (before it the camera Before) to shot E at time T.
count_shot_changes([shot(Tf, F), shot(T, E)|Shots], Before, S) :-
	!,
	begin(B),
	end(End),
	( T > B, T =< End -> shot_change(T, F, E, Before, Tf, S) ; true ),
	count_shot_changes([shot(T, E)|Shots], F, S).
count_shot_changes(_, _, _).
shot_change(T, F, E, Before, Tf, S) :-
	counter_add(shot_count),
	Duration is T - S - Tf,
	( Duration =< 1000 -> counter_add(shot_short)
	; Duration >= 30000 -> counter_add(shot_long)
	; is_virtual_camera(F, P), is_virtual_camera(E, P) -> counter_add(shot_vsp)
	; is_virtual_camera(E, Pe), Pe \== F, Before \== E -> counter_add(shot_vpr)
	; E == 3, Before \== 3, T0 is T - Duration,
		\+ ( person(P2), visible_for_evaluation(T, P2, 3), visible_for_evaluation(T0, P2, F) ) ->
		counter_add(shot_move)
	; true ).
visible_for_evaluation(T, P, Camera) :-
	( fixed_visible(P, Camera, _) -> person_visible(T, P, Camera, V)
	; person_visible_in_windows(T, P, Camera, 520, 520, V) ),
	!,
	V > 0.

%!	evaluation_techf(+Name)
%
%	evaluation_tech/0 written to Name.tech.txt.

evaluation_techf(Name) :-
	with_output_file([Name, '.tech.txt'], evaluation_tech).

%!	evaluation_tech
%
%	Prints the hit and miss statistics of the recorded decisions.

evaluation_tech :-
	hit_counters(Hits, Misses),
	append(Hits, Misses, Names),
	counter_clear(Names),
	run_decisions(Decisions),
	movement_tables(Tables),
	findall(T, step_time(T), Steps),
	tech_steps(Steps, Decisions, none, Tables),
	print_counters(Names),
	forall(nth1(I, Hits, H),
		( nth1(I, Misses, M),
		counter(H, VH),
		counter(M, VM),
		All is VH + VM,
		print_percent(H, VH, All) )).
hit_counters([speaking_hit, speaking_hit2, moving_hit, moving_hit2, moving_hit3, moving_hit4],
		[speaking_miss, speaking_miss2, moving_miss, moving_miss2, moving_miss3, moving_miss4]).
% Walks the steps and the decisions together; Camera is the newest decision.
tech_steps([], _, _, _).
tech_steps([T|Ts], Decisions, Camera, Tables) :-
	newest_decision(Decisions, T, Camera, Camera1, Rest),
	( Camera1 \== none ->
		set_virtual_camera_time(T),
		tech_step(T, Camera1, Tables)
	; true ),
	tech_steps(Ts, Rest, Camera1, Tables).
newest_decision([T1-C|Ds], T, _, Camera, Rest) :-
	T1 =< T,
	!,
	newest_decision(Ds, T, C, Camera, Rest).
newest_decision(Ds, _, Camera, Camera, Ds).
tech_step(T, Camera, Tables) :-
	findall(P, ( person(P), is_speaking(T, P, _) ), Speaking),
	forall(member(P, Speaking),
		( visible_for_evaluation(T, P, Camera) -> counter_add(speaking_hit) ; counter_add(speaking_miss) )),
	( Speaking == [] -> true
	; member(P2, Speaking), visible_for_evaluation(T, P2, Camera) -> counter_add(speaking_hit2)
	; counter_add(speaking_miss2) ),
	movement_ranking(T, Tables, Ranked),
	( Ranked == [] -> true ; count_moving(Ranked, T, Camera, 1) ).
% Hit in counters Rank..4 for the first visible person of the ranking, misses below.
count_moving(Ranked, T, Camera, _) :-
	( nth1(Rank, Ranked, P), Rank =< 4, visible_for_evaluation(T, P, Camera) -> true ; Rank = 5 ),
	forall(between(1, 4, K),
		( moving_counter(K, Hit, Miss),
		( K >= Rank -> counter_add(Hit) ; counter_add(Miss) ) )).
moving_counter(1, moving_hit, moving_miss).
moving_counter(2, moving_hit2, moving_miss2).
moving_counter(3, moving_hit3, moving_miss3).
moving_counter(4, moving_hit4, moving_miss4).
% Per person and physical camera the prefix sums of head and hand movement over
% the steps, so that the 5 s windows cost the same at every step.
movement_tables(Tables) :-
	begin(B),
	end(E),
	step(S),
	N is (E - B) // S,
	findall(table(P, C, Kind, Term),
		( person(P), is_physical_camera(C), member(Kind, [head, hand]),
		movement_prefix(Kind, P, C, B, S, N, Term) ),
		Tables).
movement_prefix(Kind, P, C, B, S, N, Term) :-
	findall(D, ( between(0, N, K), T is B + K * S, ( move_value(Kind, T, C, P, D0) -> D = D0 ; D = 0 ) ), Ds),
	member(D1, Ds),
	D1 =\= 0,
	!,
	running_sums(Ds, 0, Sums),
	Term =.. [sums|Sums].
move_value(head, T, C, P, D) :-
	head_move(T, C, P, D),
	!.
move_value(hand, T, C, P, D) :-
	hand_move(T, C, P, D),
	!.
running_sums([], S, [S]).
running_sums([D|Ds], S, [S|Rest]) :-
	S1 is S + D,
	running_sums(Ds, S1, Rest).
% Sum of the values at indices From..To (clamped to the steps).
range_sum(Term, From, To, Sum) :-
	functor(Term, _, Arity),
	succ(Last1, Arity),
	succ(Last, Last1),
	F is max(From, 0),
	L is min(To, Last),
	( F > L -> Sum = 0
	; I0 is F + 1, I1 is L + 2, arg(I0, Term, A), arg(I1, Term, Z), Sum is Z - A ).
movement_ranking(T, Tables, Ranked) :-
	begin(B),
	step(S),
	K is (T - B) // S,
	Window is ceiling(5000 / S),
	findall(V-P,
		( person(P),
		findall(X, ( member(table(P, _, _, Term), Tables),
				range_sum(Term, K - Window + 1, K, Behind),
				range_sum(Term, K, K + Window - 1, Ahead),
				X is (Behind + Ahead) / 10000 ), Xs),
		Xs \== [],
		max_list(Xs, V),
		V > 0 ),
		Pairs),
	msort(Pairs, Ascending),
	reverse(Ascending, Descending),
	findall(P, member(_-P, Descending), Ranked).

%!	test_person_rule(+Rule, +Person)
%
%	test_person_rule/3 in blue.

test_person_rule(Rule, Person) :-
	test_person_rule(Rule, Person, '0x000000ff').

%!	test_person_rule(+Rule, +Person, +Colour)
%
%	Exports a graph event of the person rule's value at every step.

test_person_rule(Rule, Person, Colour) :-
	forall(step_time(T),
		( person_rule(Rule, T, Person, V) -> export(graph, T, [(color, Colour), (value, V)]) ; true )).

%!	test_person_rulef(+Rule, +Person, +Colour)
%
%	test_person_rule/3 written to Rule_Person_.pl.

test_person_rulef(Rule, Person, Colour) :-
	with_output_file([Rule, '_', Person, '_', '.pl'], test_person_rule(Rule, Person, Colour)).
test_person_activity(Person, Colour) :-
	forall(step_time(T),
		( ( person_activity(T, Person, A) -> true ; evaluate_person_activity(T, Person, A) ) ->
			export(graph, T, [(color, Colour), (value, A)])
		; true )).

%!	test_person_activityf(+Person, +Colour)
%
%	test_person_activity/2 written to activity_Person.pl.

test_person_activityf(Person, Colour) :-
	with_output_file([activity_, Person, '.pl'], test_person_activity(Person, Colour)).

%!	export_virtual_camera_rectangles
%
%	Exports the rectangle of the cut-out 20202 at every step.

export_virtual_camera_rectangles :-
	forall(step_time(T),
		( set_virtual_camera_time(T),
		( camera(20202, X, Y, W, H, Parent, _) ->
			X1 is X + W,
			Y1 is Y + H,
			export(virtual_camera, T, [(camera, Parent), (object, 20202), (minx, X), (miny, Y),
				(maxx, X1), (maxy, Y1)])
		; true ) )).

%!	export_all
%
%	export_all/2 of "all_doz.pl" into "editing_doz.pl".

export_all :-
	export_all('all_doz.pl', 'editing_doz.pl').
export_all(In, Out) :-
	consult(In),
	with_output_file([Out], listing),
	halt.
