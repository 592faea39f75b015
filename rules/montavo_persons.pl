% The persons, their speaking and movement, the person rules (clauses of the
% extension point person_rule/4), each person's activity, and who is visible where.

:- module(montavo_persons,
	[ update_person_count/0,
	  init_persons/0,
	  is_speaking/3,
	  utterance_stop/3,
	  known_until/2,
	  short_utterance/3,
	  will_speak/3,
	  init_speaking_known/0,
	  turns/6,
	  evaluate_person_activity/3,
	  generate_person_activity/1,
	  init_person_activity/0,
	  average_activity/2,
	  person_visible/4,
	  person_visible_in_windows/6,
	  size_weight/6,
	  head_size_mean/6,
	  pairs_mean/3,
	  future_past_person_position/5
	]).
:- use_module(montavo_base).

% ---------------------------------------------------------------------------
% Persons
% ---------------------------------------------------------------------------

% Each person is noted once as the events are walked, so that a long recording's
% heads and hands never make one long list.
generate_all_persons :-
	retractall(person(_)),
	forall(( start_speaking(_, P) ; stop_speaking(_, P)
			; hand(_, _, _, _, _, _, _, _, _, P) ; head(_, _, _, _, _, _, _, _, _, P) ),
		( person(P) -> true ; assertz(person(P)) )),
	findall(P, person(P), Ps0),
	sort(Ps0, Ps),
	retractall(person(_)),
	forall(member(P, Ps), assertz(person(P))),
	update_person_count.

%!	update_person_count
%
%	person_count/1 from the persons known.

update_person_count :-
	findall(P, person(P), Ps),
	length(Ps, N),
	retractall(person_count(_)),
	assertz(person_count(N)).

%!	init_persons
%
%	The persons of every event (offline modes) and person a.

init_persons :-
	( test_mode([realtime]) ->
		( person(_) -> true ; update_person_count )
	; progress('generating persons', generate_all_persons) ).

% ---------------------------------------------------------------------------
% Speaking, movement state and movement sums
% ---------------------------------------------------------------------------

%!	is_speaking(?T, ?P, ?D)
%
%	P speaks at T for D: D = T - B for the earliest start B that no stop (which is
%	not also a start) ends by T.

is_speaking(T, P, D) :-
	speaking_stretch(T, P, K),
	!,
	speaking_window_at(K, T, P, B, _),
	B =< T,
	D is T - B.
is_speaking(T, P, D) :-
	findall(S, ( stop_speaking(S, P), S =< T, \+ start_speaking(S, P) ), Stops),
	( max_list(Stops, LastStop) -> true ; LastStop = none ),
	findall(B, ( start_speaking(B, P), B =< T, \+ stop_speaking(B, P),
			( LastStop == none -> true ; B > LastStop ) ), Starts),
	Starts \== [],
	min_list(Starts, B0),
	D is T - B0.
% With s_min_utterance(MinLength, Wait) an utterance shorter than MinLength (a
% "yes" or "right" inside another's turn) draws no interest to its speaker: one
% whose stop is known and comes sooner than MinLength after its start, or, in
% real-time mode while the stop is not known yet, one that has not gone on for
% Wait.  B is the start of the utterance going on at T or of the next one.
short_utterance(T, P, B) :-
	rule_configuration(s_min_utterance, MinLength, Wait),
	( utterance_stop(B, P, S) -> S - B < MinLength
	; test_mode([realtime]),
		known_until(T, Now),
		Now - B < Wait,
		\+ speaks_alone(Now, P, B) ).
% With s_utterance_alone(AloneWait), in real-time mode, a voice that nobody else's
% overlaps any longer (it began in a silence, or everybody else has stopped since)
% is a turn once it has gone on for AloneWait: an interjection comes while the
% one who holds the turn goes on speaking.
speaks_alone(Now, P, B) :-
	rule_configuration(s_utterance_alone, AloneWait),
	Now - B >= AloneWait,
	\+ ( person(Q), Q \== P, is_speaking(Now, Q, _) ).

%!	known_until(+T, -Now)
%
%	The newest step whose events the rules hold: in real-time mode the step of the
%	last real_time_generate (the decisions lag behind it by the editing queue), T
%	when there was none or when it is older.

known_until(T, Now) :-
	( last_frame(real_time, F), F > T -> Now = F ; Now = T ).

%!	utterance_stop(+B, +P, -S)
%
%	The stop of the utterance of P that starts at B.

utterance_stop(B, P, S) :-
	speaking_known(_),
	nonvar(B),
	nonvar(P),
	speaking_turn(B, P, E),
	!,
	E \== none,
	S = E.
utterance_stop(B, P, S) :-
	findall(X, ( stop_speaking(X, P), X > B, \+ start_speaking(X, P) ), Xs),
	min_list(Xs, S).

%!	will_speak(+T, ?P, -D)
%
%	P starts speaking D after T.

will_speak(T, P, D) :-
	speaking_stretch(T, P, K),
	!,
	speaking_window_at(K, T, P, C0, _),
	T < C0,
	D is C0 - T.
will_speak(T, P, D) :-
	\+ is_speaking(T, P, _),
	findall(C, ( start_speaking(C, P), C > T, \+ stop_speaking(C, P) ), Cs),
	Cs \== [],
	min_list(Cs, C0),
	\+ ( stop_speaking(X, P), X > T, X < C0, \+ start_speaking(X, P) ),
	D is C0 - T.
% Outside the real-time mode every speaking event is known at init, and the turns
% are laid out once, so that a step no longer goes through all of them.  A turn of
% P starts at B, the first start after a stop (a time that is both is neither) or
% the first start of all, and ends at E, the first stop after B (none: it never
% ends).  P will speak at T in [L, B), L the last stop before B (none: no stop),
% and speaks in [B, E).  Each turn is kept as speaking_window(K, P, L, B, E) under
% every stretch K of speaking_stretch_ms that [L, E) touches, up to the stretch of
% the recording's end or of the last event (speaking_known(Last)), and as
% speaking_turn(B, P, E); times outside the stretches take the search above.
speaking_stretch_ms(2000).

%!	init_speaking_known
%
%	Lays out the speaking turns once (offline modes).

init_speaking_known :-
	retractall(speaking_window(_, _, _, _, _)),
	retractall(speaking_turn(_, _, _)),
	retractall(speaking_known(_)),
	( test_mode([realtime]) -> true
	; speaking_stretch_ms(W),
		findall(T, ( start_speaking(T, _) ; stop_speaking(T, _) ; end(T) ), Ts),
		max_list([0|Ts], Latest),
		Last is Latest // W,
		findall(P, ( start_speaking(_, P) ; stop_speaking(_, P) ), Ps0),
		sort(Ps0, Ps),
		forall(member(P, Ps), lay_out_turns(P, W, Last)),
		assertz(speaking_known(Last)) ).
lay_out_turns(P, W, Last) :-
	findall(B-start, ( start_speaking(B, P), \+ stop_speaking(B, P) ), Starts),
	findall(S-stop, ( stop_speaking(S, P), \+ start_speaking(S, P) ), Stops),
	append(Starts, Stops, Events0),
	sort(Events0, Events),
	turns(Events, none, none, P, W, Last).

%!	turns(?Arg1, ?L, ?B, ?P, ?W, ?Last)
%
%	turns(Events, L, B, ...): L the last stop so far, B the start of the turn going
%	on (none between turns).

turns([], L, B, P, W, Last) :-
	( B == none -> true ; keep_turn(P, L, B, none, W, Last) ).
turns([X-Kind|Events], L, B, P, W, Last) :-
	( Kind == start ->
		( B == none -> B1 = X ; B1 = B ),
		turns(Events, L, B1, P, W, Last)
	; ( B == none -> true ; keep_turn(P, L, B, X, W, Last) ),
		turns(Events, X, none, P, W, Last) ).
keep_turn(P, L, B, E, W, Last) :-
	assertz(speaking_turn(B, P, E)),
	( L == none -> K0 = 0 ; K0 is max(0, L // W) ),
	( E == none -> K1 = Last ; K1 is min(Last, E // W) ),
	forall(between(K0, K1, K), assertz(speaking_window(K, P, L, B, E))).
speaking_stretch(T, P, K) :-
	speaking_known(Last),
	nonvar(P),
	integer(T),
	T >= 0,
	speaking_stretch_ms(W),
	K is T // W,
	K =< Last.
% The turn whose [L, E) holds T, if any.
speaking_window_at(K, T, P, B, E) :-
	speaking_window(K, P, L, B, E),
	( L == none -> true ; L =< T ),
	( E == none -> true ; T < E ),
	!.
person_movement(T, P, State) :-
	findall(T0-S0, ( movement(T0, P, S0), T0 =< T ), L),
	L \== [],
	msort(L, Sorted),
	last(Sorted, _-State).
head_moves(T, P, Dir, Window, Camera, List) :-
	sample_times(T, Dir, Window, Times),
	findall(D, ( member(T1, Times), head_move(T1, Camera, P, D) ), List).
hand_moves(T, P, Dir, Window, Camera, List) :-
	sample_times(T, Dir, Window, Times),
	findall(D, ( member(T1, Times), hand_move(T1, Camera, P, D) ), List).
moves(head, T, P, Dir, Window, Camera, List) :-
	head_moves(T, P, Dir, Window, Camera, List).
moves(hand, T, P, Dir, Window, Camera, List) :-
	hand_moves(T, P, Dir, Window, Camera, List).
has_moves(Kind, Camera, P) :-
	moves_known_ready,
	!,
	( moves_known(Kind, Camera, P, Known) -> true
	; ( moves_search(Kind, Camera, P) -> Known = true ; Known = false ),
	assertz(moves_known(Kind, Camera, P, Known)) ),
	Known == true.
has_moves(head, Camera, P) :-
	head_move(_, Camera, P, _),
	!.
has_moves(hand, Camera, P) :-
	hand_move(_, Camera, P, _),
	!.
moves_search(head, Camera, P) :-
	once(head_move(_, Camera, P, _)).
moves_search(hand, Camera, P) :-
	once(hand_move(_, Camera, P, _)).
% Mean movement over both windows, mapped to 0..1 between Min and Max; the largest
% over the cameras that are their own parent.
moving_value(T, P, Kind, WPast, WFuture, Min, Max, V) :-
	findall(Vc,
		( camera(Camera, _, _, _, _, Camera, _),
		( has_moves(Kind, Camera, P) ->
			moves(Kind, T, P, 1, WFuture, Camera, Ahead),
			moves(Kind, T, P, -1, WPast, Camera, Behind),
			sum_list(Ahead, SA),
			sum_list(Behind, SB),
			R is (SA + SB) / (WFuture + WPast)
		; R = 0 ),
		R >= Min,
		Vc is (min(R, Max) - Min) / (Max - Min) ),
		Vs),
	Vs \== [],
	max_list(Vs, V).

% ---------------------------------------------------------------------------
% Person rules
% ---------------------------------------------------------------------------

user:person_rule(p_const, _, P, V) :-
	rule_configuration_dynamic(p_const, P, V).
user:person_rule(p_past_speaking_exp, T, P, V) :-
	rule_configuration(p_past_speaking_exp, G),
	is_speaking(T, P, D),
	speaking_exp_base(K),
	V is 1 - exp(-K * D / G).
user:person_rule(p_past_speaking_inv_exp, T, P, V) :-
	rule_configuration(p_past_speaking_inv_exp, G),
	is_speaking(T, P, D),
	speaking_exp_base(K),
	V is exp(-K * D / G).
user:person_rule(p_past_speaking_cos, T, P, V) :-
	rule_configuration(p_past_speaking_cos, F),
	is_speaking(T, P, D),
	X is min(D, F) / F,
	ease(X, V).
user:person_rule(p_future_speaking_exp, T, P, V) :-
	rule_configuration(p_future_speaking_exp, E),
	will_speak(T, P, D),
	D < E,
	speaking_exp_base(K),
	V is 1 - exp(-K * (E - D) / E).
user:person_rule(p_future_speaking_cos, T, P, V) :-
	rule_configuration(p_future_speaking_cos, E),
	will_speak(T, P, D),
	D < E,
	X is (E - D) / E,
	ease(X, V).
user:person_rule(p_future_past_speaking_exp, T, P, V) :-
	rule_configuration(p_future_past_speaking_exp, E, J),
	( will_speak(T, P, D) ->
		D < E,
		B is T + D,
		\+ short_utterance(T, P, B),
		F is E - D
	; is_speaking(T, P, G),
		B is T - G,
		\+ short_utterance(T, P, B),
		F is E + G ),
	speaking_exp_base(K),
	V is 1 - exp(-K * F / (E + J)).
user:person_rule(square_speaking, T, P, 1) :-
	rule_configuration(square_speaking),
	is_speaking(T, P, _).
% The movement rules, each over the past, the future or both windows of one kind of box.
user:person_rule(Rule, T, P, V) :-
	moving_rule(Rule, Kind, Windows),
	moving_windows(Windows, Rule, WPast, WFuture, Min, Max),
	moving_value(T, P, Kind, WPast, WFuture, Min, Max, V).
moving_rule(p_past_head_moving, head, past).
moving_rule(p_future_head_moving, head, future).
moving_rule(p_future_past_head_moving, head, both).
moving_rule(p_past_hand_moving, hand, past).
moving_rule(p_future_hand_moving, hand, future).
moving_rule(p_future_past_hand_moving, hand, both).
moving_windows(past, Rule, W, 0, Min, Max) :-
	rule_configuration(Rule, W, Min, Max).
moving_windows(future, Rule, 0, W, Min, Max) :-
	rule_configuration(Rule, W, Min, Max).
moving_windows(both, Rule, WPast, WFuture, Min, Max) :-
	rule_configuration(Rule, WPast, WFuture, Min, Max).

% ---------------------------------------------------------------------------
% Person activity
% ---------------------------------------------------------------------------

%!	evaluate_person_activity(+T, ?P, -A)
%
%	The activity 0..1 of P at T from the person rules.

evaluate_person_activity(T, P, A) :-
	rule_configuration_dynamic(s_person_mult, P, K),
	!,
	findall(V, person_rule(_, T, P, V), Vs),
	( Vs == [] -> M = 0 ; max_list(Vs, M) ),
	A is min(M * K, 1.0).

%!	generate_person_activity(+T)
%
%	Records person_activity/3 of every person for the step T.

generate_person_activity(T) :-
	retractall(person_activity(T, _, _)),
	forall(person(P),
		( evaluate_person_activity(T, P, A) -> assertz(person_activity(T, P, A)) ; true )).

%!	init_person_activity
%
%	The activity of every person at every step (offline mode).

init_person_activity :-
	( test_mode([offline]) ->
		progress('generating persons actvity', forall(step_time(T), generate_person_activity(T)))
	; true ).

%!	average_activity(+T, -Average)
%
%	The mean activity of the persons at T.

average_activity(T, Average) :-
	person_count(N),
	N > 0,
	findall(A, person_activity(T, _, A), As),
	sum_list(As, Sum),
	Average is Sum / N.

% ---------------------------------------------------------------------------
% Visibility
% ---------------------------------------------------------------------------

%!	person_visible(+T, ?P, ?Camera, -V)
%
%	How well Camera shows P at T, 0..1.

person_visible(T, P, Camera, V) :-
	( fixed_visible(P, Camera, H) ->
		( person_movement(T, P, State),
			fixed_visibility_regarding_state(Camera, Persons, States, F),
			memberchk(P, Persons),
			memberchk(State, States) ->
			V is min(max(H * F, 0), 1)
		; V = H )
	; future_past_person_visible(T, P, Camera, V) ).
future_past_person_visible(T, P, Camera, V) :-
	rule_configuration(s_person_visible_window, WPast, WFuture),
	person_visible_in_windows(T, P, Camera, WPast, WFuture, V).

%!	person_visible_in_windows(+T, ?P, ?Camera, +WPast, +WFuture, -V)
%
%	person_visible/4 over windows of its own.

person_visible_in_windows(T, P, Camera, WPast, WFuture, V) :-
	camera(Camera, X, Y, W, H, Parent, _),
	Camera >= 0,
	( is_moving_virtual_camera_id(Camera) ->
		virtual_id(Camera, VirtualId),
		person_moving_id(P, VirtualId)
	; true ),
	head_mean(T, P, Parent, WPast, WFuture, AX, AY),
	X =< AX, AX < X + W,
	Y =< AY, AY < Y + H,
	Sx is 1 - abs(X + W / 2 - AX) / (W / 2),
	( Parent =:= 3 -> F = 0.5 ; F = 1 ),
	Sy is 1 - min((F * AY - Y) / H, 1),
	V0 is min((Sx + Sy) / 2, 1),
	size_weight(T, P, Parent, WPast, WFuture, K),
	V is V0 * K.

%!	size_weight(?T, ?P, ?Camera, ?WPast, ?WFuture, ?K)
%
%	With s_person_size_weight(Reference, Exponent) a person is seen the better the
%	larger his head is in the camera's own picture: the visibility is multiplied by
%	min(1, (head height / picture height) / Reference) ^ Exponent, so that of two
%	cameras that show the speaker the closer one wins.  A cut-out enlarges no
%	detail, so it counts with the size of its parent camera's picture.

size_weight(T, P, Camera, WPast, WFuture, K) :-
	rule_configuration(s_person_size_weight, Reference, Exponent),
	head_size_mean(T, P, Camera, WPast, WFuture, Size),
	Size > 0,
	camera(Camera, _, H),
	!,
	K is min(1, Size / H / Reference) ** Exponent.
size_weight(_, _, _, _, _, 1).
% Mean head centre of P in Camera over the samples ahead and behind (both include T).
% While the cameras of a step are scored, each mean is computed once.
head_mean(T, P, Camera, WPast, WFuture, AX, AY) :-
	head_means(T, P, Camera, WPast, WFuture, m(AX, AY, _)).
% The mean height of the head boxes over the same samples.
head_size_mean(T, P, Camera, WPast, WFuture, Size) :-
	head_means(T, P, Camera, WPast, WFuture, m(_, _, Size)).
head_means(T, P, Camera, WPast, WFuture, Mean) :-
	scoring_step(T),
	!,
	( head_mean_cache(T, P, Camera, WPast, WFuture, Mean0) -> true
	; ( head_mean_now(T, P, Camera, WPast, WFuture, Mean1) -> Mean0 = Mean1 ; Mean0 = none ),
		assertz(head_mean_cache(T, P, Camera, WPast, WFuture, Mean0)) ),
	Mean = Mean0.
head_means(T, P, Camera, WPast, WFuture, Mean) :-
	head_mean_now(T, P, Camera, WPast, WFuture, Mean).
head_mean_now(T, P, Camera, WPast, WFuture, Mean) :-
	head_window_mean(T, P, Camera, WPast, WFuture, Mean),
	!.
head_mean_now(T, P, Camera, _, _, Mean) :-
	rule_configuration(s_person_visible_hold, Hold),
	head_pair(Camera, P),
	held_head(T, P, Camera, -1, Hold, Behind),
	( test_mode([realtime]) ->
		\+ gone_at_edge(Camera, Behind),
		Mean = Behind
	; held_head(T, P, Camera, 1, Hold, Ahead),
		Behind = m(X0, Y0, S0),
		Ahead = m(X1, Y1, S1),
		X is (X0 + X1) / 2,
		Y is (Y0 + Y1) / 2,
		S is (S0 + S1) / 2,
		Mean = m(X, Y, S) ).
% With s_person_gone_at_edge(Margin), in real-time mode, a head last seen within
% Margin (a fraction of the picture's width) of its left or right edge has left
% the picture rather than been lost by the tracker, and does not stand in.
gone_at_edge(Camera, m(CX, _, _)) :-
	rule_configuration(s_person_gone_at_edge, Margin),
	camera(Camera, W, _),
	( CX < Margin * W ; CX >= (1 - Margin) * W ).
% With s_person_visible_hold(Hold) a tracker's gap of up to Hold on either side
% does not hide a person: the nearest heads before and after it stand in.  A
% person who leaves the picture has no head after it and is gone at once.  In
% real-time mode, where what follows is not known, the head last seen within
% Hold stands in.
held_head(T, P, Camera, Direction, Hold, m(CX, CY, Size)) :-
	step(S),
	frame_time(T, F),
	N is Hold // (2 * S),
	between(1, N, K),
	T1 is F + Direction * K * 2 * S,
	head(T1, Camera, _, CX, CY, _, Y0, _, Y1, P),
	!,
	Size is Y1 - Y0.
head_window_mean(T, P, Camera, WPast, WFuture, m(AX, AY, Size)) :-
	findall(h(CX, CY, Y0, Y1),
		( ( sample_times(T, 1, WFuture, Times) ; sample_times(T, -1, WPast, Times) ),
		member(T1, Times),
		head(T1, Camera, _, CX, CY, _, Y0, _, Y1, P) ),
		Heads),
	Heads \== [],
	heads_sums(Heads, 0, 0, 0, 0, SX, SY, SH, N),
	AX is SX / N,
	AY is SY / N,
	Size is SH / N.
heads_sums([], SX, SY, SH, N, SX, SY, SH, N).
heads_sums([h(X, Y, Y0, Y1)|Hs], SX0, SY0, SH0, N0, SX, SY, SH, N) :-
	SX1 is SX0 + X,
	SY1 is SY0 + Y,
	SH1 is SH0 + Y1 - Y0,
	N1 is N0 + 1,
	heads_sums(Hs, SX1, SY1, SH1, N1, SX, SY, SH, N).

%!	pairs_mean(+Points, -AX, -AY)
%
%	The mean of a list of (X, Y) points.

pairs_mean(Points, AX, AY) :-
	pairs_sums(Points, 0, 0, 0, SX, SY, N),
	AX is SX / N,
	AY is SY / N.
pairs_sums([], SX, SY, N, SX, SY, N).
pairs_sums([X-Y|Ps], SX0, SY0, N0, SX, SY, N) :-
	SX1 is SX0 + X,
	SY1 is SY0 + Y,
	N1 is N0 + 1,
	pairs_sums(Ps, SX1, SY1, N1, SX, SY, N).

%!	future_past_person_position(+T, ?P, ?Camera, -AX, -AY)
%
%	The mean head centre of P in Camera around T.

future_past_person_position(T, P, Camera, AX, AY) :-
	rule_configuration(s_person_visible_window, WPast, WFuture),
	camera(Camera, W, H),
	X = 0,
	Y = 0,
	head_mean(T, P, Camera, WPast, WFuture, AX, AY),
	X =< AX, AX < X + W,
	Y =< AY, AY < Y + H.
